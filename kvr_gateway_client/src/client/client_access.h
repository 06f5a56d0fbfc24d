#ifndef KVR_CLIENT_CLIENT_ACCESS_H
#define KVR_CLIENT_CLIENT_ACCESS_H

#include <memory>
#include <utility>

#include "client/client_core.h"
#include "client/client_gate.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "session/session_state.h"

namespace com::zarq::kvr::gateway::detail {

// What the library itself does with a client beyond the public operations, past its gate: the
// factories and the tests, on a client they know to be alive (one a factory's slot holds, or one
// they hold as a user of its life).
class ClientAccess {
 public:
  static ClientCore& core(KvrGatewayClient& client) { return *client.gate_->core_; }
  static const ClientCore& core(const KvrGatewayClient& client) { return *client.gate_->core_; }

  // The handler the host registered, or null while the default one serves.
  static MessageHandle* registered_handle(const KvrGatewayClient& client) {
    return core(client).registered_handle();
  }
  // The worker count the worker pool will start with.
  static short pending_pool_thread_count(KvrGatewayClient& client) {
    return core(client).pipeline().work_pool().init_count();
  }
  // Whether a login operation of this client ever succeeded.
  static bool has_logged_in(const KvrGatewayClient& client) { return core(client).logged_in(); }
  // The CA certificates its discovery logins verify the server against from now on (its
  // relogins included); null: those load_trusted_ca_folder loaded last.
  static void UseTrust(KvrGatewayClient& client, std::shared_ptr<const TlsTrust> trust) {
    SessionAccess::UseTrust(core(client).session(), std::move(trust));
  }
  // The session's state, whose record of logins under way a front end's login enters.
  static SessionState& session_state(KvrGatewayClient& client) {
    return SessionAccess::State(core(client).session());
  }
};

}  // namespace com::zarq::kvr::gateway::detail

#endif
