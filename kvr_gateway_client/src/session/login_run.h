#ifndef KVR_SESSION_LOGIN_RUN_H
#define KVR_SESSION_LOGIN_RUN_H

#include <cstdint>

namespace com::zarq::kvr::gateway::detail {

struct SessionState;

// One login run of a session, for a scope: a login attempt (a host's, or one of the heartbeat's
// relogin) from its connect to the end of its replay, its callbacks included. A session has one
// run at a time: a login begun while another runs is refused at once, and nobody waits for a run,
// so a run may call the host's code. A run that a Close overtook no longer counts: its thread is
// only on its way out, and starts nothing any more.
//
// Threads: each run on the thread that began it; the record under the session's fields mutex.
class LoginRun {
 public:
  // Begins a run for work begun in `run` of the session's life, unless another is under way.
  LoginRun(SessionState& state, uint64_t run);
  ~LoginRun();
  LoginRun(const LoginRun&) = delete;
  LoginRun& operator=(const LoginRun&) = delete;

  // 0 when the run began; else ERR_LOCK_FAILED (another run is under way, possibly this
  // thread's own, from whose callback this login came), ERR_CLIENT_QUITTING (a Close overtook
  // `run`) or ERR_START_HANDLE_THREAD (the process is not set up and running: before init_env,
  // from fini_env until the next init_env, and in a forked child, whose session is the parent's).
  int refusal() const { return refusal_; }
  // Whether a run of the session is under way on the calling thread.
  static bool Here(const SessionState& state);

 private:
  SessionState& state_;
  const uint64_t run_;
  int refusal_;
};

}  // namespace com::zarq::kvr::gateway::detail

#endif
