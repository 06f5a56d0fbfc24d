#include "session/session_hold.h"

#include <ace/Thread.h>

#include "kvr_gateway/net_wrapper.h"
#include "session/session_state.h"

namespace com::zarq::kvr::gateway::detail {

void SessionHold::Taken() {
  const ACE_thread_t self = ACE_Thread::self();
  outermost_ = ACE_OS::thr_equal(state_.holder.load(), self) == 0;
  if (outermost_) state_.holder.store(self);
}

void SessionHold::LetGo() {
  if (outermost_) state_.holder.store(ACE_thread_t{});
  state_.quit_mutex.unlock();
}

SessionHold::SessionHold(NetWrapper& session, SessionState& state, Mode mode)
    : session_(session), state_(state), owns_(true) {
  if (mode == kWait) {
    state_.quit_mutex.lock();
  } else {
    owns_ = state_.quit_mutex.try_lock();
  }
  if (owns_) Taken();
}

SessionHold::~SessionHold() {
  if (!owns_) return;
  for (;;) {
    if (state_.close_left.exchange(false)) SessionAccess::CloseHeld(session_);
    LetGo();
    // A Close left just before the unlock is carried out here, unless another holder has the
    // session by now and carries it out itself.
    if (!state_.close_left.load() || !state_.quit_mutex.try_lock()) return;
    Taken();
  }
}

}  // namespace com::zarq::kvr::gateway::detail
