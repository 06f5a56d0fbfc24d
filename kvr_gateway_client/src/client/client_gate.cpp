#include "client/client_gate.h"

namespace com::zarq::kvr::gateway::detail {

ClientGate::~ClientGate() {
  // A client of the parent's, in the child of a fork: its threads do not exist here, its sockets
  // are shared with the parent and its locks may have been held at the fork, so nothing of it is
  // touched.
  if (core_->life().Inherited()) {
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
