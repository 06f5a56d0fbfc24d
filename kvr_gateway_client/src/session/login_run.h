#ifndef KVR_SESSION_LOGIN_RUN_H
#define KVR_SESSION_LOGIN_RUN_H

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "kvr_gateway/error_code.h"
#include "session/login_as.h"

namespace com::zarq::kvr::gateway {

class TlsTrust;

namespace detail {

struct SessionState;

// A host login's attempts under its retry rule, across every server it tries. Once an attempt of
// its own ran and failed, the session's own relogin (on its heartbeat thread) may take the session
// over from it: a later attempt that finds that relogin holding the run is no attempt of the
// login's (it is refused unreported: the relogin reports what comes of it), and one that finds the
// run free and the session logged in as the login asks (`ask`) on a link opened since its own
// attempt began (by the relogin, or another login) is the login's success. So the login keeps its
// tries: it returns 0 once the session is logged in as it asks within them, else its own last
// attempt's code. A relogin that restored another account, token or server, or with the session
// trusting other certificates than the login's own, is no success of it. Its discovery attempts
// verify their servers against `trust`, the login's own (HostLogin).
//
// Threads: the login's thread.
struct LoginTries {
  LoginTries(LoginAsk what, std::shared_ptr<const TlsTrust> login_trust)
      : ask(std::move(what)), trust(std::move(login_trust)) {}

  const LoginAsk ask;
  const std::shared_ptr<const TlsTrust> trust;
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

// What the attempts of one sequence of the session's relogin log in as: the session's record
// (SessionState::logged_in_as) and its trust, read as the sequence begins (after_loss) and anew
// as each attempt's run begins (LoginRun). The sequence restores the record it began with, written
// as link `record` opened: once a login wrote another (it opened a link since), that login is
// whom the session runs as, and the sequence ends there (`over`), as it does once Close or Clear
// forgot the record. So no attempt puts down a link that a login opened since the sequence began,
// nor logs in as what the session no longer runs as.
//
// Threads: the heartbeat thread.
struct ReloginTries {
  uint64_t record = 0;  // SessionState::record_link as the sequence began
  LoginAs as;
  std::shared_ptr<const TlsTrust> trust;
  bool over = false;  // the latest attempt found no record, or another one
};

// The logins of a session under way are one record (SessionState::logins), which answers every
// question about them: a host's login operations, each for its whole call on its thread (its
// tries, its pauses and its callbacks: HostLogin); the session's relogin, for its whole sequence
// on the heartbeat thread (its attempts, the pauses between them and its callbacks, OnReconnect
// and OnNoConnections included: ReloginUnderWay); and the one run among them that holds the
// session's steps on the network (LoginRun).
//
// One login run of a session, for a scope: a login attempt (a host's, or one of the heartbeat's
// relogin) from its connect to the end of its replay, its callbacks included. A session has one
// run at a time: a login begun while another runs is refused at once, and nobody waits for a run,
// so a run may call the host's code. A run that a Close overtook no longer counts: its thread is
// only on its way out, and starts nothing any more.
//
// A data login's run decides its answer, the session's record and the relogin's way back at one
// moment: when its link opens for requests once its replay is done (Open). Then, and only then,
// the login it ran is whom the session is logged in as (SessionState::logged_in_as), with the
// discovery answer it followed and the trust it verified its discovery server with, and its answer
// is 0. A run whose link is lost, closed or refused before that writes nothing, and answers its
// failure.
//
// Threads: each run on the thread that began it, its callbacks included; the record under the
// session's fields mutex.
class LoginRun {
 public:
  // Begins a run for work begun in `run` of the session's life, unless another is under way; an
  // attempt of a host login's `tries` marks them (above).
  LoginRun(SessionState& state, uint64_t run, LoginTries* tries = nullptr);
  // An attempt of the session's relogin, which reads whom it logs in as into `relogin` as it
  // begins; refused (ERR_LOCK_FAILED) once that sequence is over (ReloginTries).
  LoginRun(SessionState& state, uint64_t run, ReloginTries* relogin);
  ~LoginRun();
  LoginRun(const LoginRun&) = delete;
  LoginRun& operator=(const LoginRun&) = delete;

  // 0 when the run began; else ERR_LOCK_FAILED (another run is under way, possibly this
  // thread's own, from whose callback this login came; or, for an attempt of `tries`, the session
  // was logged in again since its own; or the relogin's sequence is over), ERR_CLIENT_QUITTING (a
  // Close overtook `run`) or ERR_START_HANDLE_THREAD (the process is not set up and running: before
  // init_env, from fini_env until the next init_env, once the process's exit has begun, and in a
  // forked child, whose session is the parent's).
  int refusal() const { return refusal_; }
  // Whether a login reports its refusal to the handler as a failed attempt: ERR_LOCK_FAILED, but
  // not when the session's relogin took over from the login's tries, nor logged it in again.
  bool refusal_reported() const {
    return refusal_ == ERR_LOCK_FAILED &&
           (tries_ == nullptr || !(tries_->taken_over || tries_->restored));
  }
  // The run under way on the calling thread (null: none), whose callback this may be.
  static LoginRun* Here(const SessionState& state);

  // The server accepted the run's data login on link `link` of the data connection, as `plan`
  // says (kept by the caller until the run ends): the session runs as that login once the link
  // opens, not before.
  void Accepted(uint64_t link, const DataLoginPlan& plan);
  // The link the server accepted the run's login on; 0 before.
  uint64_t link() const { return link_; }
  // Opens the run's link for requests, once its replay is done, and makes its login the
  // session's record at once with the opening, so that an open link was logged in as the record
  // says. Nothing when the link is no longer logged in (it broke, or a Close or a new login put
  // it down).
  void Open();
  // Whether the run opened its link and made its login the session's record: its answer is 0
  // exactly then.
  bool opened() const { return opened_; }

  // Whether the session is logged in as `tries` asks, on a link opened since their own last
  // attempt began (LoginTries::restored_by).
  static bool Restored(const SessionState& state, const LoginTries& tries);

 private:
  LoginRun(SessionState& state, uint64_t run, LoginTries* tries, ReloginTries* relogin);

  SessionState& state_;
  const uint64_t run_;
  LoginTries* const tries_;
  int refusal_;
  uint64_t link_ = 0;
  const DataLoginPlan* plan_ = nullptr;
  bool opened_ = false;
};

// A host's login operation (a client's login, a front end's login around it), counted in the
// session's record of logins under way for its scope, on the calling thread.
class HostLogin {
 public:
  // Counted whatever else is under way; its discovery attempts trust what a front end's login
  // around it on this thread gave (trust()), else the session's trust.
  explicit HostLogin(SessionState& state);
  // A front end's login: begins only when no login of the session is under way, on any thread
  // (a host's, the session's relogin, a run), so neither beside another login nor inside a
  // callback of one (begun() false).
  enum Only { kOnly };
  HostLogin(SessionState& state, Only);
  ~HostLogin();
  HostLogin(const HostLogin&) = delete;
  HostLogin& operator=(const HostLogin&) = delete;

  bool begun() const { return begun_; }
  // The trust this login's discovery attempts verify their servers with, made the session's only
  // when the login succeeds. Set by a front end's login once it began, before the login runs.
  void set_trust(std::shared_ptr<const TlsTrust> trust);
  std::shared_ptr<const TlsTrust> trust() const;

 private:
  SessionState& state_;
  bool begun_ = false;
};

// The session's relogin for its whole sequence, on its heartbeat thread: its attempts, the pauses
// between them and its callbacks.
class ReloginUnderWay {
 public:
  explicit ReloginUnderWay(SessionState& state);
  ~ReloginUnderWay();
  ReloginUnderWay(const ReloginUnderWay&) = delete;
  ReloginUnderWay& operator=(const ReloginUnderWay&) = delete;

 private:
  SessionState& state_;
};

// What the heartbeat thread does about the data stream it found lost (the relogin flag up, or
// the stream down), decided at one moment under the fields mutex, where a run writes the record as
// its link opens: nothing once a run opened a link meanwhile; a relogin while the record names
// whom to log in as (read into `*relogin`, ReloginTries). With nothing to log in as, and no host's
// login nor run under way (it connects a link of its own, and its outcome is the host's to hear
// of), no login will use the link: it is let go of (kLetGo), and with a report (kReport) when a
// link was lost since the last one the handler was told of (ConnectionWrapper::lost_link,
// SessionState::loss_reported, marked here): so each lost link is reported once, whichever
// heartbeat thread finds it, and a link that only a failed login, a Close or a refused connect
// put down is never reported.
// With kLetGo and kReport, `*unused` is the link let go of.
enum class AfterLoss { kNothing, kRelogin, kLetGo, kReport };
AfterLoss after_loss(SessionState& state, ReloginTries* relogin, uint64_t* unused);

// A relogin's sequence reports what came of it (OnReconnect or OnNoConnections): the links lost
// until now are told of.
void relogin_reported(SessionState& state);

}  // namespace detail
}  // namespace com::zarq::kvr::gateway

#endif
