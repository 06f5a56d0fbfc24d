/*
 * Keeps one factory and one client in two static slots and guards both with zarq_factory_mutex.
 * Instance creates the factory on first use through factory_instance. CreateClient hands the
 * client slot to obtain_client. Uninstance ends the client in its slot and then waits on retired
 * clients. The property and key calls forward to the process-wide settings helpers.
 */
#include "kvr_gateway/client_factory.h"

#include "client/client_lifetime.h"
#include "client/factory_mutex.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"

namespace com::zarq::kvr::gateway {

ZarqClientFactory* ZarqClientFactory::factory_ = nullptr;
ZarqClientInterface* ZarqClientFactory::client_ = nullptr;

ZarqClientFactory::~ZarqClientFactory() = default;

ZarqClientFactory* ZarqClientFactory::Instance() {
  // The leading + turns the capture-free lambda into a plain function pointer, so it can be passed
  // as the factory's maker.
  return factory_instance(factory_, zarq_factory_mutex(), +[] { return new ZarqClientFactory(); });
}

void ZarqClientFactory::Uninstance() {
  end_client_in_slot(factory_, client_, zarq_factory_mutex(), nullptr);
  // This runs only after the slot's client has been ended under the mutex.
  wait_retired_clients(client_);
}

ZarqClientInterface* ZarqClientFactory::CreateClient(bool ssl, const char* ca_folder) {
  return obtain_client(client_, zarq_factory_mutex(), ssl, ca_folder, false, nullptr);
}

int ZarqClientFactory::GetIntPropertyValue(const char* name) {
  return get_int_property_value(name);
}

int ZarqClientFactory::SetIntPropertyValue(const char* name, int value) {
  return set_int_property_value(name, value);
}

void ZarqClientFactory::SetEncodeKey(const unsigned char* key) {
  // The key is passed on as a char pointer: no length or copy is made here.
  set_encode_key(reinterpret_cast<const char*>(key));
}

}  // namespace com::zarq::kvr::gateway
