#include "client_rule.h"

#include "csharp_handle.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"

namespace com::zarq::kvr::gateway::csharp {

ClientLease request_client() { return ClientLease::Create(false, nullptr); }

ClientLease login_client(const char* ca_folder, unsigned short thread_count) {
  ClientLease client = ClientLease::Create(true, ca_folder);
  if (!client) return client;
  // The factory keeps a client without TLS that has logged in, and one it could not replace
  // because the certificates did not load.
  const auto* kvr = dynamic_cast<const KvrGatewayClient*>(client.get());
  if (kvr == nullptr || !kvr->using_ssl()) {
    error_print("login: the client has no TLS, and a login sends its secret only over TLS");
    return ClientLease();
  }
  client->set_handle_pool_thread_count(static_cast<short>(thread_count));
  client->RegistHandle(csharp_handle());
  return client;
}

}  // namespace com::zarq::kvr::gateway::csharp
