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
  // TLS when the QuerySSL setting is on at that moment (query_settings.h), trusting the CA file
  // named here, or plain text. Null in the child of a fork of a process that made the client:
  // the client and gRPC's state are the parent's there, and gRPC serves no child of a process
  // that used it.
  QueryClientInterface* CreateClient(const std::string& ca_file);
  // The same with the transport given, whatever the QuerySSL setting says.
  QueryClientInterface* CreateClient(bool use_ssl, const std::string& ca_file);

  // The client's Init over the transport given (TLS trusting the CA file, or plain text) rather
  // than the one the last CreateClient set: for a caller that fixed its transport with its
  // request, so that no other caller's CreateClient changes it before the sign-on. False, asking
  // nothing, for a client this factory did not make.
  bool Init(QueryClientInterface* client, bool use_ssl, const std::string& ca_file,
            const std::string& user, const std::string& password, const std::string& address);

  QueryClientFactory(const QueryClientFactory&) = delete;
  QueryClientFactory& operator=(const QueryClientFactory&) = delete;
  virtual ~QueryClientFactory();

 private:
  QueryClientFactory();
};

}  // namespace com::zarq::kvr::query

#endif
