#include "session/session_hold.h"

#include "kvr_gateway/net_wrapper.h"
#include "session/session_state.h"

namespace com::zarq::kvr::gateway::detail {

SessionHold::SessionHold(NetWrapper& session, SessionState& state, Mode mode)
    : session_(session), state_(state), owns_(true) {
  if (mode == kWait) {
    state_.quit_mutex.lock();
  } else {
    owns_ = state_.quit_mutex.try_lock();
  }
}

SessionHold::~SessionHold() {
  if (!owns_) return;
  for (;;) {
    if (state_.close_left.exchange(false)) SessionAccess::CloseHeld(session_);
    state_.quit_mutex.unlock();
    // A Close left just before the unlock is carried out here, unless another holder has the
    // session by now and carries it out itself.
    if (!state_.close_left.load() || !state_.quit_mutex.try_lock()) return;
  }
}

}  // namespace com::zarq::kvr::gateway::detail
