#ifndef KVR_SESSION_SESSION_HOLD_H
#define KVR_SESSION_SESSION_HOLD_H

#include <cstdint>

namespace com::zarq::kvr::gateway {

class NetWrapper;

namespace detail {

struct SessionState;

// Holds the session (its login mutex) for a scope: a login's steps on the network, or a Close.
// No code of the host's runs under it: a failed login reported while the session is held waits
// until the outermost hold lets go, and reaches the handler then, unless a Close overtook the
// run the hold serves. A holder waits for no thread that runs callbacks; still, a thread that may
// not wait for one (wait_rule.h) only tries: a Close that such a thread cannot carry out at once
// is left to the holder (SessionState::close_left), which carries it out before it lets go.
//
// Threads: each hold on the thread that took it.
class SessionHold {
 public:
  enum Mode { kTry, kWait };

  // For work of `run` of the session's life.
  SessionHold(NetWrapper& session, SessionState& state, Mode mode, uint64_t run);
  ~SessionHold();
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;

  // Whether the session is held (always with kWait; with kTry, when it was free or already
  // held by this thread).
  bool owns() const { return owns_; }

 private:
  // Takes the session: `holder` names this thread unless an outer hold of its own did already.
  void Taken();
  void LetGo();

  NetWrapper& session_;
  SessionState& state_;
  const uint64_t run_;
  bool owns_;
  bool outermost_ = false;
};

// Marks the calling thread as running a login or relogin of `session` for the scope, callbacks
// included, so that a login from one of those callbacks can be refused: it would log in beside
// the one under way and be undone by its next step.
//
// Threads: each mark on the thread that made it.
class LoginUnderWay {
 public:
  explicit LoginUnderWay(const NetWrapper& session);
  ~LoginUnderWay();
  LoginUnderWay(const LoginUnderWay&) = delete;
  LoginUnderWay& operator=(const LoginUnderWay&) = delete;

  static bool Here(const NetWrapper& session);

 private:
  const NetWrapper& session_;
  const LoginUnderWay* const outer_;
};

}  // namespace detail
}  // namespace com::zarq::kvr::gateway

#endif
