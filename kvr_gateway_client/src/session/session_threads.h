#ifndef KVR_SESSION_SESSION_THREADS_H
#define KVR_SESSION_SESSION_THREADS_H

#include <ace/Thread_Manager.h>
#include <ace/Time_Value.h>

#include <cstdint>
#include <mutex>

#include "platform/mutex.h"
#include "process/lifetime/deferred_work.h"

namespace com::zarq::kvr::gateway {

namespace detail {

class NetSession;

// What the heartbeat thread keeps from one pass to the next; its own, touched by no other
// thread.
struct HeartbeatPace {
  ACE_Time_Value last_send;  // of a heartbeat
  int sleep_time = 0;        // heartbeat_sleep_time, read at the thread's start
  int server_timeout = 0;    // server_heartbeat_timeout, likewise
};

// One running heartbeat or receive thread. The record is the thread's argument and outlives
// the spawn: whoever joins the thread deletes it. The thread holds its session while it runs. A
// heartbeat thread ends once its run of the session's life is overtaken (every Close raises the
// run), a receive thread once its link of the data connection is down: whoever stops one has
// ended those first.
struct SessionThread {
  using Body = void (*)(NetSession& session, SessionThread& self);

  SessionThread(NetSession* owner, uint64_t owner_serial, const char* thread_name, Body thread_body,
                uint64_t start_run, uint64_t read_link)
      : session(owner),
        serial(owner_serial),
        name(thread_name),
        body(thread_body),
        run(start_run),
        link(read_link) {}
  NetSession* session;
  const uint64_t serial;  // of its SessionThreads
  const char* name;       // "heartbeat" or "message", as its log lines call it
  Body body;
  const uint64_t run;   // the run of the session's life it serves
  const uint64_t link;  // the link of the data connection a receive thread reads
  ACE_thread_t id{};
  HeartbeatPace pace;  // a heartbeat thread's
};

// The session's two threads: start, stop and join, the same way for both. The receive thread
// runs no code of the host's and waits for no thread, so any thread may join it. The heartbeat
// thread runs the host's callbacks: a thread that may not wait for it (wait_rule.h) leaves it to
// end by itself, joined by deferred work, which touches nothing but the thread and its record.
//
// Threads: any thread. The records are guarded by a mutex, held across a receive thread's join
// too (which never takes long), so that every Stop(kReceive) returns after that thread's end.
class SessionThreads {
 public:
  enum Role { kHeartbeat, kReceive };

  SessionThreads();
  // Waits for nothing: both threads have been stopped (the session's end closed it), and a
  // deferred join needs nothing of this.
  ~SessionThreads();
  SessionThreads(const SessionThreads&) = delete;
  SessionThreads& operator=(const SessionThreads&) = delete;

  // Spawns the thread of `role` running `body` for `run` (and `link`): 0, or `failure` when it
  // cannot start (logged as "start <name> thread failed!").
  int Start(Role role, NetSession* session, const char* name, SessionThread::Body body,
            uint64_t run, uint64_t link, int failure);
  bool running(Role role) const;
  // The record of the calling thread when it is the running thread of `role`; else null. It
  // stays valid as long as that thread runs.
  SessionThread* Own(Role role) const;
  // Whether the calling thread is one of these, from its start until it has ended (its objects
  // of thread storage included), also once it has been stopped.
  bool OnOwnThread() const;
  // A heartbeat thread left to end by itself is counted as deferred work (deferred_work.h) of
  // `owner` (until set, the serial of these threads): a client counts every thread of its own on
  // one owner. Before any thread starts.
  void set_owner(WorkOwner owner) { owner_ = owner; }
  // Joins the thread of `role`, which the caller has told to end (see SessionThread): here, or,
  // for a heartbeat thread that the calling thread may not wait for, by deferred work once it
  // ends. A receive thread has ended when any Stop(kReceive) returns, also one that found another
  // thread stopping it.
  void Stop(Role role);
  // Returns once every thread stopped so far has been joined, those left to deferred work
  // included: only where the calling thread may wait for threads that run callbacks.
  void WaitEnded() const;

 private:
  SessionThread*& slot(Role role) { return role == kHeartbeat ? heartbeat_ : receive_; }
  // The running thread of `role` when it is `thread`; else null. Under mutex_.
  SessionThread* RunningAs(Role role, ACE_thread_t thread) const;

  // Tells these threads, and their deferred joins, from those of any other session, also one made
  // where this one was: never an address, which a later session may have.
  const WorkOwner serial_;
  WorkOwner owner_;
  mutable platform::Mutex mutex_;
  SessionThread* heartbeat_ = nullptr;
  SessionThread* receive_ = nullptr;
};

}  // namespace detail
}  // namespace com::zarq::kvr::gateway

#endif
