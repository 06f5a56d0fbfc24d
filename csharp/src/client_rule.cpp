#include "client_rule.h"

#include "client/factory_mutex.h"
#include "csharp_handle.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"

namespace com::zarq::kvr::gateway::csharp {

ClientInterface* request_client() {
  return ClientFactory::Instance()->CreateClient(false, nullptr);
}

ClientInterface* login_client(const char* ca_folder, unsigned short thread_count) {
  // Made before the factory's mutex is taken: making it waits for a client that a callback
  // logged out of to be destroyed, and that destruction waits for callbacks which may be
  // waiting for the mutex in an export of their own.
  if (ClientFactory::Instance()->CreateClient(true, ca_folder) == nullptr) return nullptr;
  // Held until the handler is registered, so that no logout frees the client in between.
  std::lock_guard<platform::RecursiveMutex> lock(factory_mutex());
  // A logout on another thread may have come first.
  ClientInterface* client = ClientFactory::client_;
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

}  // namespace com::zarq::kvr::gateway::csharp
