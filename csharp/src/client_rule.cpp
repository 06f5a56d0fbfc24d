#include "client_rule.h"

#include <memory>
#include <string>
#include <utility>

#include "client/client_access.h"
#include "csharp_handle.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "process/tls/tls_trust.h"

namespace com::zarq::kvr::gateway::csharp {

namespace {

// A login that cannot use the client it found fails there, and a failed login leaves no client
// going: the lease comes back empty (ERR_NO_CLIENT).
ClientLease unusable(ClientLease client) {
  client.Uninstance();
  return client;
}

}  // namespace

ClientLease request_client() { return ClientLease::Create(false, nullptr); }

ClientLease login_client(const char* ca_folder, unsigned short thread_count) {
  ClientLease client = ClientLease::Create(true, ca_folder);
  if (!client) return client;
  // The factory keeps a client without TLS that has logged in, and one it could not replace
  // because the certificates did not load.
  auto* kvr = dynamic_cast<KvrGatewayClient*>(client.get());
  if (kvr == nullptr || !kvr->using_ssl()) {
    error_print("login: the client has no TLS, and a login sends its secret only over TLS");
    return unusable(std::move(client));
  }
  // A client that an earlier login made trusts that login's folder: this one's replaces it.
  const std::string folder = ca_folder == nullptr ? "" : ca_folder;
  const std::shared_ptr<const TlsTrust> trusted = detail::ClientAccess::Trust(*kvr);
  if (trusted == nullptr || trusted->folder() != folder) {
    int code = 0;
    std::shared_ptr<const TlsTrust> trust = load_trust(ca_folder, &code);
    if (trust == nullptr) return unusable(std::move(client));
    detail::ClientAccess::UseTrust(*kvr, std::move(trust));
  }
  client->set_handle_pool_thread_count(static_cast<short>(thread_count));
  client->RegistHandle(csharp_handle());
  return client;
}

}  // namespace com::zarq::kvr::gateway::csharp
