#include "client/client_gate.h"

#include "process/lifetime/process_state.h"

namespace com::zarq::kvr::gateway::detail {

ClientGate::~ClientGate() {
  // In a forked child the client is the parent's: its threads do not exist here, and its
  // sockets are shared with the parent, so nothing of it is touched.
  if (process_state() == ProcessState::kForkedChild) {
    (void)core_.release();
    return;
  }
  // No operation enters from now on; those under way are woken by the Close and end soon.
  core_->life().Retire();
  core_->Close();
  core_->life().WaitUsers();
  // A login that the Close overtook may have left the session logged in: the core's destructor
  // closes it for good.
  core_.reset();
}

}  // namespace com::zarq::kvr::gateway::detail
