#ifndef KVR_VANTREL_QUERY_QUERY_CLIENT_INTERFACE_H
#define KVR_VANTREL_QUERY_QUERY_CLIENT_INTERFACE_H

#include <map>
#include <string>
#include <vector>

#include "IVantrelQueryService.pb.h"
#include "kvr_gateway/export.h"

namespace com::zarq::kvr::query {

using QueryResponse = vantrel::model::gservice::VantrelQueryResponse;
// The responses of one query in arrival order; the list owns them (ReleaseQueryResult frees all).
using QueryResult = std::vector<QueryResponse*>;

// The query service's client: a sign-on for a token, then server-streaming queries.
// Every operation runs on the caller's thread and reports failures as false plus a query log
// line. Safe to call from several threads at once.
class KVR_EXPORT QueryClientInterface {
 public:
  QueryClientInterface() = default;
  QueryClientInterface(const QueryClientInterface&) = delete;
  QueryClientInterface& operator=(const QueryClientInterface&) = delete;
  virtual ~QueryClientInterface();

  // Builds a new channel to the service address ("host:port") and signs on with the account.
  // Accepted, that sign-on (the channel, the account, the token) becomes the client's, whole;
  // one that fails, or a TLS CA file that cannot be read, leaves the one before in place.
  virtual bool Init(const std::string& user, const std::string& password,
                    const std::string& address) = 0;

  // Runs one query over the client's sign-on as it is when the query starts: its account and
  // token over its channel, and when the service answers that the token expired, that same
  // account signs on again over that channel for the repeated pass; an Init meanwhile changes
  // none of it, and the renewed sign-on becomes the client's only if the expired one still was
  // (it replaces no newer sign-on of an Init meanwhile). On the way past the argument checks
  // `result` is set to a new list (whatever it held is not released: pass none or a released list);
  // it keeps the responses received, also when the query fails. params must hold at least one
  // entry; sources and ids may be null. True only when every response succeeded.
  virtual bool Query(QueryResult*& result, int query_type,
                     const std::map<std::string, std::string>* params,
                     const std::vector<vantrel::model::SecuritySourceType>* sources,
                     const std::vector<std::string>* ids, const std::string& app_type) = 0;

  // Frees every response and the list, and sets result to null; a null result is left alone.
  virtual void ReleaseQueryResult(QueryResult*& result) = 0;
};

}  // namespace com::zarq::kvr::query

#endif
