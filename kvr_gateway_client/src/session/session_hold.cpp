#include "session/session_hold.h"

#include <ace/Thread.h>

#include <string>
#include <utility>
#include <vector>

#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/net_wrapper.h"
#include "session/session_state.h"

namespace com::zarq::kvr::gateway::detail {

namespace {

// The logins under way on this thread, innermost first: a login's callback may log in another
// session, whose callback may log in a third.
thread_local const LoginUnderWay* t_innermost = nullptr;

}  // namespace

void SessionHold::Taken() {
  const ACE_thread_t self = ACE_Thread::self();
  outermost_ = ACE_OS::thr_equal(state_.holder.load(), self) == 0;
  if (outermost_) state_.holder.store(self);
}

void SessionHold::LetGo() {
  if (outermost_) state_.holder.store(ACE_thread_t{});
  state_.quit_mutex.unlock();
}

SessionHold::SessionHold(NetWrapper& session, SessionState& state, Mode mode, uint64_t run)
    : session_(session), state_(state), run_(run), owns_(true) {
  if (mode == kWait) {
    state_.quit_mutex.lock();
  } else {
    owns_ = state_.quit_mutex.try_lock();
  }
  if (owns_) Taken();
}

SessionHold::~SessionHold() {
  if (!owns_) return;
  std::vector<std::pair<int, std::string>> reports;
  if (outermost_) reports.swap(state_.held_reports);
  for (;;) {
    if (state_.close_left.exchange(false)) SessionAccess::CloseHeld(session_);
    LetGo();
    // A Close left just before the unlock is carried out here, unless another holder has the
    // session by now and carries it out itself.
    if (!state_.close_left.load() || !state_.quit_mutex.try_lock()) break;
    Taken();
  }
  if (reports.empty() || !state_.life->Current(run_)) return;
  MessageHandle* handle = state_.handle.load();
  if (handle == nullptr) return;
  for (const auto& [code, text] : reports) handle->OnLoginFailed(code, text);
}

LoginUnderWay::LoginUnderWay(const NetWrapper& session) : session_(session), outer_(t_innermost) {
  t_innermost = this;
}

LoginUnderWay::~LoginUnderWay() { t_innermost = outer_; }

bool LoginUnderWay::Here(const NetWrapper& session) {
  for (const LoginUnderWay* login = t_innermost; login != nullptr; login = login->outer_) {
    if (&login->session_ == &session) return true;
  }
  return false;
}

}  // namespace com::zarq::kvr::gateway::detail
