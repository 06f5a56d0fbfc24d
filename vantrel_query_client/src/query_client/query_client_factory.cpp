#include "vantrel_query/query_client_factory.h"

#include <mutex>

#include "query_client/kvr_query_client.h"
#include "vantrel_query/query_settings.h"

namespace com::zarq::kvr::query {

namespace {
std::mutex factory_mutex;
}

QueryClientFactory::QueryClientFactory() = default;
QueryClientFactory::~QueryClientFactory() = default;

QueryClientFactory& QueryClientFactory::Instance() {
  std::lock_guard<std::mutex> lock(factory_mutex);
  // Never destroyed: a host thread may still be inside a query while the process exits.
  static QueryClientFactory* const instance = new QueryClientFactory();
  return *instance;
}

QueryClientInterface* QueryClientFactory::CreateClient(const std::string& ca_file) {
  const bool use_ssl = is_query_ssl();
  std::lock_guard<std::mutex> lock(factory_mutex);
  if (!client_) client_ = std::make_unique<KvrQueryClient>(use_ssl, ca_file);
  return client_.get();
}

}  // namespace com::zarq::kvr::query
