#include "vantrel_query/query_client_factory.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/fork_count.h"
#include "query_client/kvr_query_client.h"
#include "query_client/query_machinery.h"
#include "vantrel_query/query_settings.h"

namespace com::zarq::kvr::query {

namespace {

// Never destroyed: a host thread may still be inside a query while the process exits.
std::atomic<KvrQueryClient*> the_client{nullptr};
constexpr uint64_t kNoneMade = UINT64_MAX;
// The forks since the library's load in the process that made the first client, of either kind.
std::atomic<uint64_t> first_made_after_forks{kNoneMade};

// False in the child of a fork of a process that made a client: that client and gRPC's state
// are the parent's. Claimed before a client is made, so a child forked once one is in place
// sees the parent's count; the claim keeps gRPC up for the process's clients from then on.
bool clients_are_this_process() {
  const uint64_t forks = gateway::platform::forks_since_load();
  uint64_t made = kNoneMade;
  if (first_made_after_forks.compare_exchange_strong(made, forks)) {
    keep_query_machinery_up();
    return true;
  }
  return made == forks;
}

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
  if (!clients_are_this_process()) return nullptr;
  KvrQueryClient* client = the_client.load();
  if (client == nullptr) {
    auto made = std::make_unique<KvrQueryClient>(use_ssl, ca_file);
    if (the_client.compare_exchange_strong(client, made.get())) client = made.release();
  }
  client->UseTransport(use_ssl, ca_file);
  return client;
}

std::unique_ptr<QueryClientInterface> QueryClientFactory::CreateOwnClient(
    bool use_ssl, const std::string& ca_file) {
  if (!clients_are_this_process()) return nullptr;
  return std::make_unique<KvrQueryClient>(use_ssl, ca_file);
}

bool QueryClientFactory::Init(QueryClientInterface* client, bool use_ssl,
                              const std::string& ca_file, const std::string& user,
                              const std::string& password, const std::string& address) {
  auto* made = dynamic_cast<KvrQueryClient*>(client);
  return made != nullptr && made->InitOver(use_ssl, ca_file, user, password, address);
}

}  // namespace com::zarq::kvr::query
