#ifndef KVR_SESSION_LOGIN_RUN_H
#define KVR_SESSION_LOGIN_RUN_H

#include <cstdint>
#include <utility>

#include "kvr_gateway/error_code.h"
#include "session/login_as.h"

namespace com::zarq::kvr::gateway::detail {

struct SessionState;

// A host login's attempts under its retry rule, across every server it tries. Once an attempt of
// its own ran and failed, the session's own relogin (on its heartbeat thread) may take the session
// over from it: a later attempt that finds that relogin holding the run is no attempt of the
// login's (it is refused unreported: the relogin reports what comes of it), and one that finds the
// run free and the session logged in as the login asks (`ask`) on a link opened since its own
// attempt began (by the relogin, or another login) is the login's success. So the login keeps its
// tries: it returns 0 once the session is logged in as it asks within them, else its own last
// attempt's code. A relogin that restored another account, token or server is no success of it.
//
// Threads: the login's thread.
struct LoginTries {
  explicit LoginTries(LoginAsk what) : ask(std::move(what)) {}

  const LoginAsk ask;
  bool ran = false;         // an attempt of its own began a run (LoginRun)
  uint64_t link = 0;        // the data connection's link when the last such attempt began
  bool taken_over = false;  // the latest attempt found the session's relogin holding the run
  bool restored = false;    // the latest found the session logged in since (restored_by)
  int last = ERR_ALL_SERVERS_LOGIN_FAILED;  // the code of its own last attempt (the retry loop)

  // Whether `open_link`, the data connection's open link (0: none), logged in `as`, was opened
  // since the login's last own attempt began and is what the login asks for (`straight`: the
  // data servers a login straight to them goes to now).
  bool restored_by(uint64_t open_link, const LoginAs& as, const ServerList& straight) const {
    return ran && open_link > link && ask.MetBy(as, straight);
  }
};

// One login run of a session, for a scope: a login attempt (a host's, or one of the heartbeat's
// relogin) from its connect to the end of its replay, its callbacks included. A session has one
// run at a time: a login begun while another runs is refused at once, and nobody waits for a run,
// so a run may call the host's code. A run that a Close overtook no longer counts: its thread is
// only on its way out, and starts nothing any more.
//
// Threads: each run on the thread that began it; the record under the session's fields mutex.
class LoginRun {
 public:
  // Begins a run for work begun in `run` of the session's life, unless another is under way; an
  // attempt of a host login's `tries` marks them (above).
  LoginRun(SessionState& state, uint64_t run, LoginTries* tries = nullptr);
  ~LoginRun();
  LoginRun(const LoginRun&) = delete;
  LoginRun& operator=(const LoginRun&) = delete;

  // 0 when the run began; else ERR_LOCK_FAILED (another run is under way, possibly this
  // thread's own, from whose callback this login came; or, for an attempt of `tries`, the session
  // was logged in again since its own), ERR_CLIENT_QUITTING (a Close overtook `run`) or
  // ERR_START_HANDLE_THREAD (the process is not set up and running: before init_env, from
  // fini_env until the next init_env, once the process's exit has begun, and in a forked child,
  // whose session is the parent's).
  int refusal() const { return refusal_; }
  // Whether a login reports its refusal to the handler as a failed attempt: ERR_LOCK_FAILED, but
  // not when the session's relogin took over from the login's tries, nor logged it in again.
  bool refusal_reported() const {
    return refusal_ == ERR_LOCK_FAILED &&
           (tries_ == nullptr || !(tries_->taken_over || tries_->restored));
  }
  // Whether a run of the session is under way on the calling thread.
  static bool Here(const SessionState& state);
  // The run of `run` on the calling thread has logged in link `link` of the data connection as
  // `plan` says: the session runs as that login once the link opens (Open), not before.
  static void LoggedIn(SessionState& state, uint64_t run, uint64_t link, const DataLoginPlan& plan);
  // Opens link `link` for requests, once its run's replay is done. When it opens, the login that
  // logged it in is the session's record from then on (SessionState::logged_in_as), at once with
  // the opening, so that an open link was logged in as the record says. Nothing when the link is
  // no longer logged in (it broke, or a Close or a new login put it down).
  static void Open(SessionState& state, uint64_t link);
  // Whether the session is logged in as `tries` asks, on a link opened since their own last
  // attempt began (LoginTries::restored_by).
  static bool Restored(const SessionState& state, const LoginTries& tries);

 private:
  SessionState& state_;
  const uint64_t run_;
  LoginTries* const tries_;
  int refusal_;
};

}  // namespace com::zarq::kvr::gateway::detail

#endif
