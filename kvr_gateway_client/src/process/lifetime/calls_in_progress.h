#ifndef KVR_PROCESS_LIFETIME_CALLS_IN_PROGRESS_H
#define KVR_PROCESS_LIFETIME_CALLS_IN_PROGRESS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/mutex.h"

namespace com::zarq::kvr::gateway {

// The calls in progress of one registered callback, and the one rule for replacing it: a
// replacement made by a thread that may wait returns once no callback it replaced is called any
// more (so a .NET host may let its delegate go). A call counts itself before it reads the
// callback's pointer; a replacement stores the new pointer, then waits for the calls that may
// have read an older one.
//
// Calls count in one of two generations, and a replacement that waits opens the next one, so a
// steady stream of new calls never keeps it waiting; the counts are spread over a few cache
// lines by thread, so that calls on several threads do not contend.
//
// A thread that may not wait (one inside a callback, which may be such a call itself) replaces
// without waiting and leaves the wait owed: the next replacement that may wait pays it, even one
// that stores the pointer already there. It opens no generation: the calls of what it replaced
// would then count in the generation that the next waiter does not wait for.
//
// Threads: any thread calls and replaces; replacements that wait are serialized, so a second one
// returns only after the first one's wait.
class CallsInProgress {
 public:
  CallsInProgress() = default;
  CallsInProgress(const CallsInProgress&) = delete;
  CallsInProgress& operator=(const CallsInProgress&) = delete;

  // Counts one call for its scope; the callback's pointer is read after this is made.
  class Call {
   public:
    explicit Call(CallsInProgress& calls);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    std::atomic<int64_t>& count_;
  };

  // Replaces the callback's pointer: `exchange()` stores the new one and tells whether it
  // differs from the one it replaced. Returns once no call that may have read a pointer replaced
  // so far is in progress, or at once on a thread that may not wait for a thread running
  // callbacks (the wait is then owed).
  template <typename Exchange>
  void Replace(Exchange exchange) {
    std::unique_lock<platform::Mutex> turn = BeginReplace();
    EndReplace(exchange(), turn);
  }

 private:
  // The replacement mutex, held, on a thread that may wait; else nothing, the replacement being
  // counted as under way.
  std::unique_lock<platform::Mutex> BeginReplace();
  void EndReplace(bool changed, std::unique_lock<platform::Mutex>& turn);

  static constexpr size_t kShards = 8;
  struct alignas(64) Shard {
    std::atomic<int64_t> count{0};
  };

  std::atomic<uint64_t> generation_{0};
  Shard counts_[2][kShards];
  // Held by a replacement that may wait, across its wait.
  platform::Mutex replace_mutex_;
  // A replacement that could not wait changed the pointer: the next waiter waits.
  std::atomic<bool> owed_{false};
  // Replacements under way on threads that may not wait: a waiter lets them finish first, so
  // that one whose pointer it replaced has made its debt known.
  std::atomic<int> unwaited_{0};
};

}  // namespace com::zarq::kvr::gateway

#endif
