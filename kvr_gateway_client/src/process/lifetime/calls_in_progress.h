#ifndef KVR_PROCESS_LIFETIME_CALLS_IN_PROGRESS_H
#define KVR_PROCESS_LIFETIME_CALLS_IN_PROGRESS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace com::zarq::kvr::gateway {

// The calls in progress of one registered callback, so that whoever replaces or unregisters it
// knows when the old one is called no more (and a .NET host may let its delegate go). A call
// counts itself before it reads the callback's pointer; a replacement stores the new pointer,
// then waits for the calls that may have read the old one.
//
// Calls count in one of two generations, and a replacement opens the next one, so a steady
// stream of new calls never keeps it waiting; the counts are spread over a few cache lines by
// thread, so that calls on several threads do not contend.
//
// Threads: any thread calls; replacements are serialized among themselves.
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

  // Called after the callback's pointer was replaced: returns once no call that may have read
  // the old pointer is in progress. A thread that may not wait for a thread running callbacks
  // (one inside a callback, which may be such a call itself) returns at once.
  void WaitForOlderCalls();

 private:
  static constexpr size_t kShards = 8;
  struct alignas(64) Shard {
    std::atomic<int64_t> count{0};
  };

  std::atomic<uint64_t> generation_{0};
  Shard counts_[2][kShards];
  std::mutex replace_mutex_;
};

}  // namespace com::zarq::kvr::gateway

#endif
