#include "client/close_gate.h"

namespace com::zarq::kvr::gateway::detail {

bool CloseGate::Enter(Holder holder, bool on_callback_thread) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A Close may be joining a callback's very thread: such a thread does not wait for it.
  left_.wait(lock, [&] { return holder_ == kNone || (on_callback_thread && holder_ == kClose); });
  if (holder_ != kNone) return false;
  holder_ = holder;
  return true;
}

void CloseGate::Leave() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holder_ = kNone;
  }
  left_.notify_all();
}

}  // namespace com::zarq::kvr::gateway::detail
