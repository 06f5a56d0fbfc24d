#include "process/lifetime/calls_in_progress.h"

#include <utility>

#include "platform/fork_count.h"
#include "platform/word_wait.h"
#include "process/lifetime/wait_rule.h"

namespace com::zarq::kvr::gateway {

namespace {

size_t shard_of_this_thread() {
  static std::atomic<size_t> next{0};
  thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed);
  return shard;
}

constexpr uintptr_t kBankBit = 1;

template <typename Record>
Record* record_of(uintptr_t word) {
  return reinterpret_cast<Record*>(word & ~kBankBit);
}

template <typename Record>
uintptr_t word_of(Record* record, uintptr_t bank) {
  return reinterpret_cast<uintptr_t>(record) | bank;
}

template <typename Record>
void free_chain(Record* record) {
  while (record != nullptr) {
    Record* const older = record->replaced;
    delete record;
    record = older;
  }
}

}  // namespace

CallsInProgressCore::CallsInProgressCore(Record* first)
    : current_(word_of(first, 0)), turn_(new Turn(platform::forks_since_load())) {
  static_assert(alignof(Record) > kBankBit, "a record's address leaves its bank bit free");
  first->waited = true;
}

CallsInProgressCore::~CallsInProgressCore() {
  free_chain(record_of<Record>(current_.load()));
  free_chain(retired_[0]);
  free_chain(retired_[1]);
  // A turn that a child of a fork replaced stays: a thread of the parent may have held it.
  delete turn_.load();
}

CallsInProgressCore::Pin CallsInProgressCore::PinCurrent() const {
  uintptr_t word = 0;
  return PinWord(&word);
}

CallsInProgressCore::Pin CallsInProgressCore::PinWord(uintptr_t* word) const {
  const size_t shard = shard_of_this_thread() % kShards;
  // Counted in the bank of the record that is current once counted: a replacement that waits
  // may have made another current meanwhile, without seeing this count.
  for (;;) {
    const uintptr_t seen = current_.load();
    const uintptr_t bank = seen & kBankBit;
    const Pin pin{record_of<const Record>(seen), &counts_[bank][shard].count, &sleeps_[bank]};
    pin.count->fetch_add(1);
    if (current_.load() == seen) {
      *word = seen;
      return pin;
    }
    // The bank may be one a replacement waits for.
    Unpin(pin);
  }
}

void CallsInProgressCore::Wake(Sleep& sleep) {
  sleep.wake.fetch_add(1);
  platform::wake_all(sleep.wake);
}

bool CallsInProgressCore::IsCurrent(const Pin& pin) const {
  return record_of<const Record>(current_.load()) == pin.record;
}

void CallsInProgressCore::Replace(Record* fresh) {
  const bool wait = may_wait_for(Waitee::kCallbackThread);
  const std::unique_lock<platform::Mutex> turn = TakeTurn(wait);
  if (!turn.owns_lock()) {
    Append(fresh);
    return;
  }
  // With the turn nobody frees a record: the current one is read unpinned.
  const uintptr_t seen = current_.load();
  const Record* const current = record_of<Record>(seen);
  if (current->SameValue(*fresh) && (current->waited || !wait)) {
    delete fresh;
    return;
  }
  const uintptr_t bank = seen & kBankBit;
  if (wait) {
    // The calls of chains left before are owed too.
    Drain(bank ^ kBankBit);
  } else if (!Drained(bank ^ kBankBit)) {
    Append(fresh);
    return;
  }
  fresh->waited = wait;
  Flip(fresh);
  if (!wait) return;
  Drain(bank);
  // Taken off before it is freed: a fork in between leaves a child a leak, never a record freed
  // twice.
  free_chain(std::exchange(retired_[bank], nullptr));
}

std::unique_lock<platform::Mutex> CallsInProgressCore::TakeTurn(bool wait) {
  Turn* turn = turn_.load();
  const uint64_t forks = platform::forks_since_load();
  if (turn->forks != forks) {
    Turn* const own = new Turn(forks);
    // Another thread of this process may have made one first: that one is taken.
    if (turn_.compare_exchange_strong(turn, own)) {
      turn = own;
    } else {
      delete own;
    }
  }
  if (!wait) return std::unique_lock<platform::Mutex>(turn->mutex, std::try_to_lock);
  return std::unique_lock<platform::Mutex>(turn->mutex);
}

void CallsInProgressCore::Append(Record* fresh) {
  for (;;) {
    // Pinned, the record it replaces stays until this thread lets go.
    uintptr_t seen = 0;
    const Pin pin = PinWord(&seen);
    Record* const replaced = record_of<Record>(seen);
    if (replaced->SameValue(*fresh)) {
      Unpin(pin);
      delete fresh;
      return;
    }
    fresh->replaced = replaced;
    // In the same bank: the next waiter waits for the calls of both.
    const bool made = current_.compare_exchange_strong(seen, word_of(fresh, seen & kBankBit));
    Unpin(pin);
    if (made) return;
  }
}

void CallsInProgressCore::Flip(Record* fresh) {
  uintptr_t seen = current_.load();
  const uintptr_t bank = seen & kBankBit;
  // Nothing counts in the other bank any more, and nothing new does while this bank is current.
  free_chain(std::exchange(retired_[bank ^ kBankBit], nullptr));
  fresh->replaced = nullptr;
  // Appends from inside callbacks may come in between; they keep the bank.
  while (!current_.compare_exchange_weak(seen, word_of(fresh, bank ^ kBankBit))) {
  }
  retired_[bank] = record_of<Record>(seen);
}

bool CallsInProgressCore::Drained(uintptr_t bank) const {
  for (const Shard& shard : counts_[bank]) {
    if (shard.count.load() != 0) return false;
  }
  return true;
}

void CallsInProgressCore::Drain(uintptr_t bank) const {
  Sleep& sleep = sleeps_[bank];
  // Raised before the look at the counts, and the wake word read before it too: a call that
  // ends after that look sees the waiter and changes the word, so the sleep below does not miss
  // it.
  sleep.waiting.fetch_add(1);
  for (;;) {
    const uint32_t seen = sleep.wake.load();
    if (Drained(bank)) break;
    platform::wait_while(sleep.wake, seen);
  }
  sleep.waiting.fetch_sub(1);
}

}  // namespace com::zarq::kvr::gateway
