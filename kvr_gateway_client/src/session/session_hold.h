#ifndef KVR_SESSION_SESSION_HOLD_H
#define KVR_SESSION_SESSION_HOLD_H

namespace com::zarq::kvr::gateway {

class NetWrapper;

namespace detail {

struct SessionState;

// Holds the session (its login mutex) for a scope. The holder may be inside a callback, or
// joining the session's threads, so a thread that may not wait for it (wait_rule.h) only tries:
// a Close that such a thread cannot carry out at once is left to the holder
// (SessionState::close_left), which carries it out before it lets go.
//
// Threads: each hold on the thread that took it.
class SessionHold {
 public:
  enum Mode { kTry, kWait };

  SessionHold(NetWrapper& session, SessionState& state, Mode mode);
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
  bool owns_;
  bool outermost_ = false;
};

}  // namespace detail
}  // namespace com::zarq::kvr::gateway

#endif
