/*
 * Gives the process one factory and one client, kept in two static slots guarded by
 * factory_mutex(): Instance makes the factory on its first call, CreateClient fills the client
 * slot, and Uninstance retires that client, then waits for every client the slot let go of.
 */
#include "kvr_gateway/client_factory.h"

#include "client/client_lifetime.h"
#include "client/factory_mutex.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"

namespace com::zarq::kvr::gateway {

ClientFactory* ClientFactory::factory_ = nullptr;
ClientInterface* ClientFactory::client_ = nullptr;

ClientFactory::~ClientFactory() = default;

ClientFactory* ClientFactory::Instance() {
  return factory_instance(factory_, factory_mutex(), +[] { return new ClientFactory(); });
}

void ClientFactory::Uninstance() {
  end_client_in_slot(factory_, client_, factory_mutex(), nullptr);
  wait_retired_clients(client_);
}

ClientInterface* ClientFactory::CreateClient(bool ssl, const char* ca_folder) {
  // No hold is taken and no code is reported back, unlike ClientLease::Create, so nothing here
  // keeps the client alive past a later Uninstance.
  return obtain_client(client_, factory_mutex(), ssl, ca_folder, false, nullptr);
}

int ClientFactory::GetIntPropertyValue(const char* name) { return get_int_property_value(name); }

int ClientFactory::SetIntPropertyValue(const char* name, int value) {
  return set_int_property_value(name, value);
}

void ClientFactory::SetEncodeKey(const unsigned char* key) {
  set_encode_key(reinterpret_cast<const char*>(key));
}

}  // namespace com::zarq::kvr::gateway
