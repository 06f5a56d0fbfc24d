#include "client/client_gate.h"

#include "kvr_gateway/log.h"
#include "process/lifetime/deferred_work.h"
#include "process/lifetime/wait_rule.h"

namespace com::zarq::kvr::gateway::detail {

void ClientGate::Close() const {
  Pass([](ClientCore& core, uint64_t) { core.Close(); }, Lifecycle::Entry::kWhileKept);
}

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
  ClientCore* const core = core_.release();
  if (!may_wait_for(Waitee::kCallbackThread)) {
    error_print(
        "a client is destroyed inside a callback, which it must not be: it is closed, and its end "
        "is finished once the callback has returned");
  }
  // A login that the Close overtook may have left the session logged in: the core's destructor
  // closes it for good, once every operation (a host's login inside a callback included) has
  // left. Nobody but fini_env waits for that.
  end_now_or_later(kNoOwner, Waitee::kCallbackThread, [core] {
    core->life().WaitUsers();
    delete core;
  });
}

}  // namespace com::zarq::kvr::gateway::detail
