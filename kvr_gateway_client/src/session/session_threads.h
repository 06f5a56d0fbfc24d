#ifndef KVR_SESSION_SESSION_THREADS_H
#define KVR_SESSION_SESSION_THREADS_H

#include <ace/Thread_Manager.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace com::zarq::kvr::gateway {

class NetWrapper;

namespace detail {

// One running heartbeat or receive thread. The record is the thread's argument and outlives
// the spawn: whoever joins the thread deletes it, or the thread itself when the session was
// destroyed on that very thread (from a handler callback) and nobody is left to join it.
struct SessionThread {
  using Body = void (*)(NetWrapper& session, SessionThread& self);

  SessionThread(NetWrapper* owner, const char* thread_name, Body thread_body)
      : session(owner), name(thread_name), body(thread_body) {}
  NetWrapper* session;
  const char* name;  // "heartbeat" or "message", as its log lines call it
  Body body;
  std::atomic<bool> stop{false};      // this thread alone must end
  std::atomic<bool> orphaned{false};  // the session is gone: touch nothing of it
  ACE_thread_t id{};
  ACE_hthread_t handle{};
};

// The session thread the calling thread is, if any.
const SessionThread* current_session_thread();

// The session's two threads: start, stop and join, the same way for both.
class SessionThreads {
 public:
  enum Role { kHeartbeat, kReceive };

  SessionThreads() = default;
  SessionThreads(const SessionThreads&) = delete;
  SessionThreads& operator=(const SessionThreads&) = delete;

  // Spawns the thread of `role` running `body`: 0, or `failure` when it cannot start (logged
  // as "start <name> thread failed!").
  int Start(Role role, NetWrapper* session, const char* name, SessionThread::Body body,
            int failure);
  bool running(Role role) const;
  // Tells the receive thread, and the heartbeat thread with `heartbeat_too`, to end.
  void RequestStop(bool heartbeat_too);
  // Stops the thread of `role`: joins it, unless the caller is that thread, which is then left
  // to end by itself and joined later.
  void Stop(Role role);
  // Joins the threads stopped from their own thread. The calling thread is never joined: it
  // stays for a later call, or, when the session is ending, is told to end by itself and is
  // joined by a thread of deferred work.
  void JoinFinished(bool session_ending);

 private:
  SessionThread*& slot(Role role) { return role == kHeartbeat ? heartbeat_ : receive_; }

  mutable std::mutex mutex_;
  SessionThread* heartbeat_ = nullptr;
  SessionThread* receive_ = nullptr;
  std::vector<SessionThread*> unjoined_;
};

}  // namespace detail
}  // namespace com::zarq::kvr::gateway

#endif
