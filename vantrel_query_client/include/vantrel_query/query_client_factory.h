#ifndef KVR_VANTREL_QUERY_QUERY_CLIENT_FACTORY_H
#define KVR_VANTREL_QUERY_QUERY_CLIENT_FACTORY_H

#include <memory>
#include <string>

#include "kvr_gateway/export.h"
#include "vantrel_query/query_client_interface.h"

namespace com::zarq::kvr::query {

// The process-wide holder of the one query client. Neither the factory nor its client is ever
// destroyed before the process ends.
class KVR_EXPORT QueryClientFactory {
 public:
  static QueryClientFactory& Instance();

  // The first call makes the client, over TLS when the QuerySSL setting is on at that moment
  // (query_settings.h), trusting the CA file named here; every later call returns the same
  // client and ignores its argument.
  QueryClientInterface* CreateClient(const std::string& ca_file);

  QueryClientFactory(const QueryClientFactory&) = delete;
  QueryClientFactory& operator=(const QueryClientFactory&) = delete;
  virtual ~QueryClientFactory();

 private:
  QueryClientFactory();
  std::unique_ptr<QueryClientInterface> client_;
};

}  // namespace com::zarq::kvr::query

#endif
