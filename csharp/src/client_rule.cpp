#include "client_rule.h"

#include "client/scope_guards.h"
#include "csharp_handle.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {
namespace csharp {

ClientInterface* request_client() {
  return ClientFactory::Instance()->CreateClient(false, nullptr);
}

ClientInterface* login_client(const char* ca_folder, unsigned short thread_count) {
  // Held until the handler is registered, so that no logout frees the client in between.
  get_factory_mutex().acquire();
  DescReleaseLock release(&get_factory_mutex());
  ClientInterface* client = ClientFactory::Instance()->CreateClient(true, ca_folder);
  if (client == nullptr) return nullptr;
  // The factory keeps a client without TLS that has logged in, and one it could not replace
  // because the certificates did not load.
  auto* kvr = dynamic_cast<KvrGatewayClient*>(client);
  if (kvr == nullptr || !kvr->using_ssl()) {
    error_print("login: the client has no TLS, and a login sends its secret only over TLS");
    return nullptr;
  }
  client->set_handle_pool_thread_count(static_cast<short>(thread_count));
  client->RegistHandle(csharp_handle());
  return client;
}

}  // namespace csharp
}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
