// The end of the process set-up, which first ends the clients that still use it.
#include <ace/Init_ACE.h>

#include "client/client_lifetime.h"
#include "client/client_registry.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "process/lifetime/process_state.h"
#include "process/lifetime/wait_rule.h"
#include "process/log/sink_thread.h"

namespace com::zarq::kvr::gateway {

bool try_fini_env() { return try_fini_env({}); }

bool try_fini_env(const std::function<void()>& front_end_end) {
  const SetUpCall set_up;
  // Ending a client waits for its callbacks to return and for the calls that hold it to let go:
  // from one of those it would wait for itself. Ending the socket library under a callback
  // still running cannot be finished later either without racing the host's next init_env.
  if (!may_wait_for(Waitee::kRetiredClients)) {
    error_print(
        "fini_env called from inside a callback: refused, nothing is ended; call it once the "
        "callback has returned");
    return false;
  }
  // A second fini waits here for the first and then finds nothing left to end.
  ProcessTransition transition(ProcessTransition::Kind::kFini);
  if (!transition) return false;
  // Ending: no client is made and no login starts from here on, so none outlives what ends
  // below. A live client would go on calling the host's handler and using the socket library.
  // No lock is held meanwhile: ending a client waits for its callbacks, which may fork or log.
  ClientFactory::Uninstance();
  ZarqClientFactory::Uninstance();
  // A client the host made itself would go on too: its heartbeat would log in again, start
  // threads and call the host's handler after the socket library has ended.
  detail::client_registry::close_open_clients();
  wait_destroyed_clients();
  if (front_end_end) front_end_end();
  hand_on_queued_log_lines();
  close_log_file();
  transition.run_unforked([] { ACE::fini(); });
  transition.finish();
  return true;
}

void fini_env() { try_fini_env(); }

}  // namespace com::zarq::kvr::gateway
