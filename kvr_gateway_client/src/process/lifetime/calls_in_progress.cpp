#include "process/lifetime/calls_in_progress.h"

#include <chrono>
#include <thread>

#include "platform/fork_count.h"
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
  // A turn that a child of a fork replaced stays: a thread of the parent may have held it.
  delete turn_.load();
}

CallsInProgressCore::Pin CallsInProgressCore::PinCurrent() const {
  std::atomic<int64_t>* count = nullptr;
  const uintptr_t word = PinWord(&count);
  return Pin{record_of<const Record>(word), count};
}

uintptr_t CallsInProgressCore::PinWord(std::atomic<int64_t>** pinned) const {
  const size_t shard = shard_of_this_thread() % kShards;
  // Counted in the bank of the record that is current once counted: a replacement that waits
  // may have made another current meanwhile, without seeing this count.
  for (;;) {
    const uintptr_t seen = current_.load();
    std::atomic<int64_t>& count = counts_[seen & kBankBit][shard].count;
    count.fetch_add(1);
    if (current_.load() == seen) {
      *pinned = &count;
      return seen;
    }
    count.fetch_sub(1);
  }
}

void CallsInProgressCore::Replace(Record* fresh) {
  const std::unique_lock<platform::Mutex> turn = TakeTurn();
  if (turn.owns_lock()) {
    ReplaceAndWait(fresh);
  } else {
    ReplaceWithoutWaiting(fresh);
  }
}

std::unique_lock<platform::Mutex> CallsInProgressCore::TakeTurn() {
  if (!may_wait_for(Waitee::kCallbackThread)) return {};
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
  return std::unique_lock<platform::Mutex>(turn->mutex);
}

void CallsInProgressCore::ReplaceWithoutWaiting(Record* fresh) {
  for (;;) {
    // Pinned, the record it replaces stays until the next waiter has seen this thread let go.
    std::atomic<int64_t>* count = nullptr;
    uintptr_t seen = PinWord(&count);
    Record* const replaced = record_of<Record>(seen);
    if (replaced->SameValue(*fresh)) {
      count->fetch_sub(1, std::memory_order_release);
      delete fresh;
      return;
    }
    fresh->replaced = replaced;
    // In the same bank: the next waiter waits for the calls of both.
    const bool made = current_.compare_exchange_strong(seen, word_of(fresh, seen & kBankBit));
    count->fetch_sub(1, std::memory_order_release);
    if (made) return;
  }
}

void CallsInProgressCore::ReplaceAndWait(Record* fresh) {
  // Only a waiter frees records, and this one holds the turn: the current one stays.
  uintptr_t seen = current_.load();
  const Record* const current = record_of<Record>(seen);
  if (current->waited && current->SameValue(*fresh)) {
    delete fresh;
    return;
  }
  fresh->waited = true;
  const uintptr_t old_bank = seen & kBankBit;
  // Replacements from inside callbacks may come in between; they keep the bank.
  do {
    fresh->replaced = record_of<Record>(seen);
  } while (!current_.compare_exchange_weak(seen, word_of(fresh, old_bank ^ kBankBit)));
  Drain(old_bank);
  // Taken off before it is freed: a fork in between leaves a child a leak, never a record freed
  // twice.
  Record* const owed = fresh->replaced;
  fresh->replaced = nullptr;
  free_chain(owed);
}

void CallsInProgressCore::Drain(uintptr_t bank) const {
  const auto in_progress = [this, bank] {
    for (const Shard& shard : counts_[bank]) {
      if (shard.count.load(std::memory_order_acquire) != 0) return true;
    }
    return false;
  };
  // Replacements are rare and calls short: a poll costs less than a wake on every call.
  while (in_progress()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace com::zarq::kvr::gateway
