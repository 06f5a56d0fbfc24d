#include "kvr_gateway/client_lease.h"

#include <utility>

#include "client/client_lifetime.h"
#include "client/factory_mutex.h"
#include "kvr_gateway/client_factory.h"

namespace com::zarq::kvr::gateway {

ClientLease ClientLease::Create(bool ssl, const char* ca_folder) {
  ClientLease lease;
  ClientFactory::Instance();
  lease.client_ =
      obtain_client(ClientFactory::client_, factory_mutex(), ssl, ca_folder, true, &lease.code_);
  return lease;
}

ClientLease::ClientLease(ClientLease&& other) noexcept
    : client_(std::exchange(other.client_, nullptr)),
      code_(std::exchange(other.code_, ERR_NO_CLIENT)) {}

ClientLease& ClientLease::operator=(ClientLease&& other) noexcept {
  if (this != &other) {
    Release();
    client_ = std::exchange(other.client_, nullptr);
    code_ = std::exchange(other.code_, ERR_NO_CLIENT);
  }
  return *this;
}

ClientLease::~ClientLease() { Release(); }

void ClientLease::Release() {
  release_client(std::exchange(client_, nullptr));
  code_ = ERR_NO_CLIENT;
}

void ClientLease::Uninstance() {
  if (client_ == nullptr) return;
  const ClientInterface* const client = client_;
  const void* const key = destruction_key(client_);
  // While still held, so that the client compared with the factory's is this one, never a new
  // client made where a destroyed one was.
  end_client_in_slot(ClientFactory::factory_, ClientFactory::client_, factory_mutex(), client);
  Release();
  // Ended here or by a logout meanwhile, the client is retired by now.
  wait_destroyed(key, &ClientFactory::client_);
}

}  // namespace com::zarq::kvr::gateway
