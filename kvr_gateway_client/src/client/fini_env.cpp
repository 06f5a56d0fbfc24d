// The end of the process set-up, which first ends the clients that still use it.
#include <ace/Init_ACE.h>

#include "client/callback_relay.h"
#include "client/client_lifetime.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "process/lifetime/env_state.h"

namespace com::zarq::kvr::gateway {

bool try_fini_env() {
  // Ending a client waits for its callbacks to return and for the calls that hold it to let go:
  // here that would be a wait for this very thread. Ending the socket library and the thread
  // bookkeeping under a callback still running cannot be finished later either without racing
  // the host's next init_env.
  if (CallbackRelay::InAnyCallback() || holds_a_client()) {
    error_print(
        "fini_env called from inside a callback: refused, nothing is ended; call it once the "
        "callback has returned");
    return false;
  }
  // No client is made and no login starts from here on, so none outlives what ends below.
  set_env_state(EnvState::kEnding);
  // A live client would go on calling the host's handler and using the socket library.
  ClientFactory::Uninstance();
  ZarqClientFactory::Uninstance();
  close_log_file();
  ACE::fini();
  set_env_state(EnvState::kEnded);
  return true;
}

void fini_env() { try_fini_env(); }

}  // namespace com::zarq::kvr::gateway
