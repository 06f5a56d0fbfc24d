#ifndef KVR_PROCESS_LIFETIME_LIFECYCLE_H
#define KVR_PROCESS_LIFETIME_LIFECYCLE_H

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/mutex.h"

namespace com::zarq::kvr::gateway {

// The life of one client and its session: the one answer to "is this client closing?". Whether
// a Close is under way, and a run number that every Close raises, so that work begun in an
// earlier run (a login, a request waiting for its answer, a relogin) learns that it was overtaken
// and ends.
//
//   BeginClose: a Close is under way, and the run is raised; EndClose: it is over.
//   Retire: retired for good, at any time. No operation starts and nothing opens any more; a
//   Close still runs (the client's end is one).
//
// A Close is under way from BeginClose to EndClose; meanwhile nothing opens the client. A thread
// that may not wait for a thread running callbacks (wait_rule.h) never waits for it: the Close
// may be joining that very thread.
//
// Threads: any thread. Everything is guarded by one mutex, whose holders wait for no other
// thread (they may start threads, and join threads that wait for nothing).
class Lifecycle {
 public:
  Lifecycle() = default;
  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;

  // An operation of the client starts: false once retired (the operation returns
  // ERR_CLIENT_QUITTING at once); else the run it belongs to goes to *run.
  bool Enter(uint64_t* run);
  // The operation ends; the last one of a retired client runs what EndWhenUnused left to it (and
  // must touch nothing of the client after).
  void Leave();
  // Returns once no operation is under way. Only after Retire.
  void WaitOperations();
  // Only after Retire: false when no operation is under way; else `end` (which ends the client
  // and this life with it) is left to the last one of them, which runs it as it leaves. An
  // operation may be a host's login inside a callback that waits for a lock of the host's: the
  // one who ends the client does not wait for it.
  bool EndWhenUnused(std::function<void()> end);

  uint64_t run() const;
  // Whether work begun in `run` may go on: no Close began since, and not retired.
  bool Current(uint64_t run) const;
  // Sleeps up to `ms`; false when `run` stopped being current first.
  bool SleepWhileCurrent(int ms, uint64_t run);

  // Runs `start` under the lifecycle's lock when work begun in `run` may open the client: a
  // Close can then neither overtake a start half done nor miss what it started. While a Close is
  // under way it waits for its end when the calling thread may, and gives up otherwise. False when
  // nothing was run; else `start`'s result is in *result.
  template <typename Start>
  bool OpenWith(uint64_t run, Start start, int* result);

  // Runs `start` under the lock while `run` is current: for threads that a Close must find
  // once it has begun. False when nothing was run.
  template <typename Start>
  bool WhileCurrent(uint64_t run, Start start);

  // A Close begins: the run is raised, and every wait of an earlier run wakes. False when
  // another Close is under way (after waiting for its end when the calling thread may): that
  // one does the work.
  bool BeginClose();
  void EndClose();
  // A Close of the session alone (no client state): the run is raised all the same.
  void Interrupt();
  // No operation starts any more, and work under way is overtaken.
  void Retire();

 private:
  // Waits while a Close is under way, when the calling thread may: false when one still is.
  bool WaitForClose(std::unique_lock<platform::Mutex>& lock);

  mutable platform::Mutex mutex_;
  platform::CondVar changed_;
  bool closing_ = false;
  bool retired_ = false;
  uint64_t run_ = 0;
  int operations_ = 0;
  std::function<void()> end_when_unused_;
};

template <typename Start>
bool Lifecycle::OpenWith(uint64_t run, Start start, int* result) {
  std::unique_lock<platform::Mutex> lock(mutex_);
  if (!WaitForClose(lock) || retired_ || run_ != run) return false;
  *result = start();
  return true;
}

template <typename Start>
bool Lifecycle::WhileCurrent(uint64_t run, Start start) {
  std::lock_guard<platform::Mutex> lock(mutex_);
  if (retired_ || run_ != run) return false;
  start();
  return true;
}

// Counts an operation of the client for its scope.
class OperationScope {
 public:
  explicit OperationScope(Lifecycle& life) : life_(life), entered_(life.Enter(&run_)) {}
  ~OperationScope() {
    if (entered_) life_.Leave();
  }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

  // False once the client is retired: the operation must return ERR_CLIENT_QUITTING at once.
  bool entered() const { return entered_; }
  uint64_t run() const { return run_; }

 private:
  Lifecycle& life_;
  uint64_t run_ = 0;
  bool entered_;
};

}  // namespace com::zarq::kvr::gateway

#endif
