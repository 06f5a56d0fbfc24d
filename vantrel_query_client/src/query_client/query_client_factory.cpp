#include "vantrel_query/query_client_factory.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/fork_count.h"
#include "query_client/kvr_query_client.h"
#include "vantrel_query/query_settings.h"

namespace com::zarq::kvr::query {

namespace {

// Never destroyed: a host thread may still be inside a query while the process exits.
std::atomic<KvrQueryClient*> the_client{nullptr};
// The forks since the library's load in the process that made it.
std::atomic<uint64_t> made_after_forks{0};

}  // namespace

QueryClientFactory::QueryClientFactory() = default;
QueryClientFactory::~QueryClientFactory() = default;

QueryClientFactory& QueryClientFactory::Instance() {
  static QueryClientFactory* const instance = new QueryClientFactory();
  return *instance;
}

QueryClientInterface* QueryClientFactory::CreateClient(const std::string& ca_file) {
  return CreateClient(is_query_ssl(), ca_file);
}

QueryClientInterface* QueryClientFactory::CreateClient(bool use_ssl, const std::string& ca_file) {
  const uint64_t forks = gateway::platform::forks_since_load();
  KvrQueryClient* client = the_client.load();
  if (client == nullptr) {
    // Stored first: a child forked once the client is in place sees the parent's count.
    made_after_forks.store(forks);
    auto made = std::make_unique<KvrQueryClient>(use_ssl, ca_file);
    if (the_client.compare_exchange_strong(client, made.get())) client = made.release();
  } else if (made_after_forks.load() != forks) {
    return nullptr;
  }
  client->UseTransport(use_ssl, ca_file);
  return client;
}

bool QueryClientFactory::Init(QueryClientInterface* client, bool use_ssl, const std::string& ca_file,
                              const std::string& user, const std::string& password,
                              const std::string& address) {
  auto* made = dynamic_cast<KvrQueryClient*>(client);
  return made != nullptr && made->InitOver(use_ssl, ca_file, user, password, address);
}

}  // namespace com::zarq::kvr::query
