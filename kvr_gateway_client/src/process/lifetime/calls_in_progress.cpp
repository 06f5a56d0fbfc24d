#include "process/lifetime/calls_in_progress.h"

#include <chrono>
#include <thread>

#include "platform/mutex.h"
#include "process/lifetime/wait_rule.h"

namespace com::zarq::kvr::gateway {

namespace {

size_t shard_of_this_thread() {
  static std::atomic<size_t> next{0};
  thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed);
  return shard;
}

}  // namespace

CallsInProgress::Call::Call(CallsInProgress& calls)
    : count_([&calls]() -> std::atomic<int64_t>& {
        const size_t shard = shard_of_this_thread() % kShards;
        // Counted in the generation current once counted: a replacement that opened the next
        // one meanwhile might have missed a count made in the older one.
        for (;;) {
          const uint64_t generation = calls.generation_.load();
          std::atomic<int64_t>& count = calls.counts_[generation & 1][shard].count;
          count.fetch_add(1);
          if (calls.generation_.load() == generation) return count;
          count.fetch_sub(1);
        }
      }()) {}

CallsInProgress::Call::~Call() { count_.fetch_sub(1, std::memory_order_release); }

std::unique_lock<platform::Mutex> CallsInProgress::BeginReplace() {
  if (may_wait_for(Waitee::kCallbackThread))
    return std::unique_lock<platform::Mutex>(replace_mutex_);
  unwaited_.fetch_add(1);
  return {};
}

void CallsInProgress::EndReplace(bool changed, std::unique_lock<platform::Mutex>& turn) {
  if (!turn.owns_lock()) {
    if (changed) owed_.store(true);
    unwaited_.fetch_sub(1);
    return;
  }
  // A replacement that may not wait only stores a pointer: it ends at once.
  while (unwaited_.load() != 0) std::this_thread::yield();
  const bool owed = owed_.exchange(false);
  if (!changed && !owed) return;
  const uint64_t older = generation_.fetch_add(1);
  Shard* counts = counts_[older & 1];
  const auto in_progress = [counts] {
    for (size_t i = 0; i < kShards; ++i) {
      if (counts[i].count.load(std::memory_order_acquire) != 0) return true;
    }
    return false;
  };
  // Replacements are rare and calls short: a poll costs less than a wake on every call.
  while (in_progress()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace com::zarq::kvr::gateway
