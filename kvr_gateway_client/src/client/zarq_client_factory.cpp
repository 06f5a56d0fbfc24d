#include "kvr_gateway/client_factory.h"

#include "client/client_lifetime.h"
#include "client/scope_guards.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

ZarqClientFactory* ZarqClientFactory::factory_ = nullptr;
ZarqClientInterface* ZarqClientFactory::client_ = nullptr;

ACE_Recursive_Thread_Mutex& get_zarq_factory_mutex() {
  static ACE_Recursive_Thread_Mutex mutex;
  return mutex;
}

ZarqClientFactory::~ZarqClientFactory() = default;

ZarqClientFactory* ZarqClientFactory::Instance() {
  get_zarq_factory_mutex().acquire();
  DescReleaseLock release(&get_zarq_factory_mutex());
  if (factory_ == nullptr) factory_ = new ZarqClientFactory();
  return factory_;
}

void ZarqClientFactory::Uninstance() {
  ZarqClientInterface* client = nullptr;
  {
    get_zarq_factory_mutex().acquire();
    DescReleaseLock release(&get_zarq_factory_mutex());
    delete factory_;
    factory_ = nullptr;
    client = client_;
    client_ = nullptr;
  }
  // Outside the mutex: a callback of the client may take it while the client's threads end.
  destroy_client(client);
  wait_destroyed_clients();
}

ZarqClientInterface* ZarqClientFactory::CreateClient(bool ssl, const char* ca_folder) {
  wait_destroyed_clients();
  get_zarq_factory_mutex().acquire();
  DescReleaseLock release(&get_zarq_factory_mutex());
  return create_in_slot(client_, ssl, ca_folder);
}

int ZarqClientFactory::GetIntPropertyValue(const char* name) {
  return get_int_property_value(name);
}

int ZarqClientFactory::SetIntPropertyValue(const char* name, int value) {
  return set_int_property_value(name, value);
}

void ZarqClientFactory::SetEncodeKey(const unsigned char* key) {
  set_encode_key(reinterpret_cast<const char*>(key));
}

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
