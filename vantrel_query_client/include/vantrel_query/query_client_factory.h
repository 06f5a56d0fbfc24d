#ifndef KVR_VANTREL_QUERY_QUERY_CLIENT_FACTORY_H
#define KVR_VANTREL_QUERY_QUERY_CLIENT_FACTORY_H

#include <memory>
#include <string>

#include "kvr_gateway/export.h"
#include "vantrel_query/query_client_interface.h"

namespace com::zarq::kvr::query {

// The process-wide holder of the one query client that CreateClient gives, and the maker of
// clients of a caller's own. Every caller of CreateClient gets that one client and shares its
// sign-on: the last accepted Init's is the one their queries go over (an Init that fails replaces
// nothing, and a query's token refresh replaces no newer sign-on). A client of one's own
// (CreateOwnClient) keeps its own sign-ons whoever signs on with any other: the Python module's
// query-service requests use such clients, so a C++ caller's sign-ons and the module's never
// replace one another. Neither the factory nor the one client is destroyed before the process
// ends.
//
// The query machinery (gRPC's threads and state) is kept running from the first client the
// factory makes until end_query_sign_ons (query_settings.h), so that clients made and destroyed
// one after the other (a client of one's own for each request) do not shut it down and start it
// again; from then on it shuts down with the last channel.
//
// Threads: any thread; no lock, so a forked child never waits for one its parent held.
class KVR_EXPORT QueryClientFactory {
 public:
  static QueryClientFactory& Instance();

  // The one client, made by the first call. Each call sets the transport of the client's next
  // Init: TLS when the QuerySSL setting is on at that moment (query_settings.h), trusting the CA
  // file named here, or plain text. Null in the child of a fork of a process that made a query
  // client (of either kind): the client and gRPC's state are the parent's there, and gRPC serves
  // no child of a process that used it.
  QueryClientInterface* CreateClient(const std::string& ca_file);
  // The same with the transport given, whatever the QuerySSL setting says.
  QueryClientInterface* CreateClient(bool use_ssl, const std::string& ca_file);

  // A new client of the caller's own, every Init of it over the transport given (TLS trusting
  // the CA file, or plain text): its sign-on is only ever replaced by its own Init. Null where
  // CreateClient gives null. The caller must not destroy it while a call on it is under way.
  // Since 3.4: a host that uses it asks for that version (find_package(kvr_gateway_client 3.4),
  // pkg-config's kvr_gateway_client >= 3.4).
  std::unique_ptr<QueryClientInterface> CreateOwnClient(bool use_ssl, const std::string& ca_file);

  // The client's Init over the transport given (TLS trusting the CA file, or plain text) rather
  // than the one the last CreateClient set, so that no other caller's CreateClient changes it
  // before the sign-on. False, asking nothing, for a client this factory did not make.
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
