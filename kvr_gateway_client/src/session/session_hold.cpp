#include "session/session_hold.h"

#include <ace/Thread.h>

#include "kvr_gateway/net_wrapper.h"
#include "session/session_state.h"

namespace com::zarq::kvr::gateway::detail {

namespace {

void taken(SessionState& state) {
  if (state.hold_depth++ == 0) state.holder.store(ACE_Thread::self());
}

void let_go(SessionState& state) {
  if (--state.hold_depth == 0) state.holder.store(ACE_thread_t{});
  state.quit_mutex.unlock();
}

}  // namespace

SessionHold::SessionHold(NetWrapper& session, SessionState& state, Mode mode)
    : session_(session), state_(state), owns_(true) {
  if (mode == kWait) {
    state_.quit_mutex.lock();
  } else {
    owns_ = state_.quit_mutex.try_lock();
  }
  if (owns_) taken(state_);
}

SessionHold::~SessionHold() {
  if (!owns_) return;
  for (;;) {
    if (state_.close_left.exchange(false)) SessionAccess::CloseHeld(session_);
    let_go(state_);
    // A Close left just before the unlock is carried out here, unless another holder has the
    // session by now and carries it out itself.
    if (!state_.close_left.load() || !state_.quit_mutex.try_lock()) return;
    taken(state_);
  }
}

}  // namespace com::zarq::kvr::gateway::detail
