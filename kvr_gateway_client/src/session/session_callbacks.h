#ifndef KVR_SESSION_SESSION_CALLBACKS_H
#define KVR_SESSION_SESSION_CALLBACKS_H

#include <ace/Thread.h>

#include <cstdint>
#include <vector>

#include "platform/mutex.h"

namespace com::zarq::kvr::gateway {

class Lifecycle;

namespace detail {

// Which callbacks of a session are under way, on which threads, and which end of the session each
// of those threads began last: the one record of who waits for whom at an end of the session (its
// end, ~NetWrapper, and a host's Close). A callback begins only while the work it reports on is
// current, checked under the life's lock (Lifecycle::WhileCurrent): once an end has overtaken that
// work (a Close raised the run, the end retired the life) none of it begins, and every one under
// way is here. An end waits for those on other threads, but never for the calling thread's own,
// nor for one whose thread began an end of the session after it. Ends are numbered as they begin,
// so of two ends at once (a Close in one callback, a delete in another) the later one waits for
// the earlier one's thread, through its end and to the end of its callback, and the earlier one
// for no thread of the later one: each wait is for a thread in no end, or in one that began
// earlier, so no circle closes, and a handler may go once any delete has returned.
//
// Threads: any thread. A leaf mutex, never held while the host's code runs. Nothing here is
// touched once the life is inherited (a forked child): a thread of the parent may have held it.
class SessionCallbacks {
 public:
  SessionCallbacks() = default;
  SessionCallbacks(const SessionCallbacks&) = delete;
  SessionCallbacks& operator=(const SessionCallbacks&) = delete;

  // A callback of the session on the calling thread, for its scope, of work begun in `run` of
  // `life`: it begins only while that run is current.
  class Call {
   public:
    Call(SessionCallbacks& record, Lifecycle& life, uint64_t run);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // False when the run was overtaken: the callback must not be called.
    explicit operator bool() const { return begun_; }

   private:
    SessionCallbacks& record_;
    Lifecycle& life_;
    bool begun_ = false;
  };

  // An end of the session begun on the calling thread: ends that began earlier wait no more for
  // this thread's callbacks under way, and later ones wait for them.
  class Ending {
   public:
    explicit Ending(SessionCallbacks& record);
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;

    // Returns once no callback of a run before `before` is under way on another thread that has
    // not begun an end of the session since this one began.
    void WaitOthers(uint64_t before);

   private:
    SessionCallbacks& record_;
    // Its number among the session's ends, in the order they began.
    uint64_t order_ = 0;
  };

 private:
  struct Entry {
    ACE_thread_t thread;
    uint64_t run;
    // The number of the last end its thread began while it runs (0: none).
    uint64_t end = 0;
  };

  platform::Mutex mutex_;
  platform::CondVar changed_;
  std::vector<Entry> calls_;
  // The ends begun so far.
  uint64_t ends_ = 0;
};

}  // namespace detail
}  // namespace com::zarq::kvr::gateway

#endif
