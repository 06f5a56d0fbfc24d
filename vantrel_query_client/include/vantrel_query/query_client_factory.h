#ifndef KVR_VANTREL_QUERY_QUERY_CLIENT_FACTORY_H
#define KVR_VANTREL_QUERY_QUERY_CLIENT_FACTORY_H

#include <string>

#include "kvr_gateway/export.h"
#include "vantrel_query/query_client_interface.h"

namespace com::zarq::kvr::query {

// The process-wide holder of the one query client. Neither the factory nor its client is ever
// destroyed before the process ends.
//
// Threads: any thread; no lock, so a forked child never waits for one its parent held.
class KVR_EXPORT QueryClientFactory {
 public:
  static QueryClientFactory& Instance();

  // The client, made by the first call. Each call sets the transport of the client's next Init:
  // TLS trusting the certificates of `ca_file`, or plain text. Null in the child of a fork of a
  // process that made the client: the client and gRPC's state are the parent's there, and
  // gRPC serves no child of a process that used it.
  QueryClientInterface* CreateClient(bool use_ssl, const std::string& ca_file);

  QueryClientFactory(const QueryClientFactory&) = delete;
  QueryClientFactory& operator=(const QueryClientFactory&) = delete;
  virtual ~QueryClientFactory();

 private:
  QueryClientFactory();
};

}  // namespace com::zarq::kvr::query

#endif
