#ifndef KVR_SESSION_SESSION_CALLBACKS_H
#define KVR_SESSION_SESSION_CALLBACKS_H

#include <ace/Thread.h>

#include <cstdint>
#include <vector>

#include "platform/mutex.h"

namespace com::zarq::kvr::gateway {

class Lifecycle;

namespace detail {

// Which callbacks of a session are under way, and on which threads: the one record that every end
// of the session reads (its end, ~NetWrapper, and a host's Close). A callback begins only while
// the work it reports on is current, checked under the life's lock (Lifecycle::WhileCurrent): once
// an end has overtaken that work (a Close raised the run, the end retired the life) none of it
// begins, and every one under way is here. An end waits for those on other threads but never for
// the calling thread's own, nor for one whose thread is inside an end of the session itself, so
// that two ends at once wait for neither's callback.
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

  // An end of the session on the calling thread, for its scope: ends on other threads do not wait
  // for this thread's callbacks meanwhile.
  class Ending {
   public:
    explicit Ending(SessionCallbacks& record);
    ~Ending();
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;

    // Returns once no callback of a run before `before` is under way on another thread that is
    // not itself inside an end of the session.
    void WaitOthers(uint64_t before);

   private:
    SessionCallbacks& record_;
  };

 private:
  struct Entry {
    ACE_thread_t thread;
    uint64_t run;
  };

  bool Ends(ACE_thread_t thread) const;
  // Removes one entry of `list` made by `thread`.
  template <typename T, typename Of>
  static void RemoveOne(std::vector<T>& list, ACE_thread_t thread, Of of);

  platform::Mutex mutex_;
  platform::CondVar changed_;
  std::vector<Entry> calls_;
  std::vector<ACE_thread_t> ending_;
};

}  // namespace detail
}  // namespace com::zarq::kvr::gateway

#endif
