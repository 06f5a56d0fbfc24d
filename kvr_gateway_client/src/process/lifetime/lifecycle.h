#ifndef KVR_PROCESS_LIFETIME_LIFECYCLE_H
#define KVR_PROCESS_LIFETIME_LIFECYCLE_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <type_traits>

#include "platform/mutex.h"

namespace com::zarq::kvr::gateway {

// The life of one client and its session: the one answer to "is this client closing?" and "who
// still uses it?". Whether a Close is under way, a run number that every Close raises, so that
// work begun in an earlier run (a login, a request waiting for its answer, a relogin) learns that
// it was overtaken and ends, and the count of the client's users: the host's operations under
// way and the leases that hold it (ClientLease).
//
//   BeginClose: a Close is under way, and the run is raised; EndClose: it is over.
//   Retire: retired for good, at any time. No user enters (but one that Entry lets in while
//   another keeps the client) and nothing opens any more; a Close still runs (the client's end is
//   one). The last user to leave ends the client.
//
// A Close is under way from BeginClose to EndClose; meanwhile nothing opens the client. A thread
// that may not wait for a thread running callbacks (wait_rule.h) never waits for it: the Close
// may be joining that very thread.
//
// Threads: any thread. Everything is guarded by one mutex, whose holders wait for no other
// thread (they may start threads, and join threads that wait for nothing).
class Lifecycle {
 public:
  Lifecycle();
  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;

  // Which lives a user enters: only one not retired, or also a retired one whose end has not
  // run yet, since another user keeps it (a lease). A Close enters so, and waits for that end's
  // Close as any Close waits for another; so does a handler's registration, which replaces the
  // handler there too and waits for the replaced one's calls as ever.
  enum class Entry { kLive, kWhileKept };

  // A user of the client (an operation, a lease) begins: false once retired (but as `entry`
  // lets it), and when the life is inherited (see Inherited); else the run it belongs to goes to
  // *run.
  bool Enter(uint64_t* run, Entry entry = Entry::kLive);
  // The user ends; the last one of a retired client runs its end (see Retire), and must touch
  // nothing of the client after. Nothing in a forked child: the count is the parent's.
  void Leave();
  // Returns once no user is left. Only after Retire, on a thread that may wait for a thread that
  // runs callbacks.
  void WaitUsers();

  // Whether the life is another process's: made before a fork that made this process (in a
  // parent that never set up too), or living in a forked child. Nothing of it may be touched
  // then, its locks included: a thread of the parent may have held one at the fork. Every call
  // below that looks at a run answers "overtaken" then without taking the lock, so work of the
  // parent's that a fork carried into the child (a login whose callback forked) ends at once.
  bool Inherited() const;
  // What work that ended because its run was overtaken returns: ERR_START_HANDLE_THREAD when
  // the life is inherited, else ERR_CLIENT_QUITTING.
  int EndCode() const;

  uint64_t run() const;
  // Whether work begun in `run` may go on: no Close began since, not retired, not inherited.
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
  // No user enters any more, and work under way is overtaken. `end` (which ends the client and
  // this life with it) runs once no user is left: here when none is, else on the thread of the
  // last one as it leaves, which may be a host's login inside a callback waiting for a lock of
  // the host's: whoever retires the client does not wait for its users. A second Retire changes
  // nothing.
  void Retire(std::function<void()> end = [] {});

 private:
  // Waits while a Close is under way, when the calling thread may: false when one still is.
  bool WaitForClose(std::unique_lock<platform::Mutex>& lock);

  bool retired() const { return static_cast<bool>(end_); }

  // The forks since the library's load in the process that made it.
  const uint64_t forks_;
  mutable platform::Mutex mutex_;
  platform::CondVar changed_;
  bool closing_ = false;
  uint64_t run_ = 0;
  int users_ = 0;
  // Set once retired: what the last user runs.
  std::function<void()> end_;
};

template <typename Start>
bool Lifecycle::OpenWith(uint64_t run, Start start, int* result) {
  if (Inherited()) return false;
  std::unique_lock<platform::Mutex> lock(mutex_);
  if (!WaitForClose(lock) || retired() || run_ != run) return false;
  *result = start();
  return true;
}

template <typename Start>
bool Lifecycle::WhileCurrent(uint64_t run, Start start) {
  if (Inherited()) return false;
  std::lock_guard<platform::Mutex> lock(mutex_);
  if (retired() || run_ != run) return false;
  start();
  return true;
}

// Counts an operation of the client (or of a session the host made) as a user for its scope.
class OperationScope {
 public:
  explicit OperationScope(Lifecycle& life, Lifecycle::Entry entry = Lifecycle::Entry::kLive)
      : life_(life), entered_(life.Enter(&run_, entry)) {}
  ~OperationScope() {
    if (entered_) life_.Leave();
  }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

  // False once the client is retired, and when its life is inherited: the operation must return
  // refusal() at once.
  bool entered() const { return entered_; }
  // ERR_START_HANDLE_THREAD when the life is inherited, else ERR_CLIENT_QUITTING.
  int refusal() const { return life_.EndCode(); }
  uint64_t run() const { return run_; }

 private:
  Lifecycle& life_;
  uint64_t run_ = 0;
  bool entered_;
};

// Runs op(run) as one operation of `life`'s host, `run` being the life run it began in (a Close
// since then overtakes it), entering as `entry` says. Refused (OperationScope), it returns at
// once: an int result is the refusal's code, any other a value-initialised one.
template <typename Op>
std::invoke_result_t<Op, uint64_t> run_operation(
    Lifecycle& life, Op op, Lifecycle::Entry entry = Lifecycle::Entry::kLive) {
  using Result = std::invoke_result_t<Op, uint64_t>;
  const OperationScope scope(life, entry);
  if (!scope.entered()) {
    if constexpr (std::is_same_v<Result, int>) {
      return scope.refusal();
    } else {
      return Result();
    }
  }
  return op(scope.run());
}

}  // namespace com::zarq::kvr::gateway

#endif
