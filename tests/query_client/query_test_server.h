#ifndef KVR_TESTS_QUERY_CLIENT_QUERY_TEST_SERVER_H
#define KVR_TESTS_QUERY_CLIENT_QUERY_TEST_SERVER_H

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/server.h>

#include "IVantrelQueryService.grpc.pb.h"
#include "MDSignOnService.grpc.pb.h"
#include "support/test_pki.h"

namespace kvr_test {

using SignOnRequest = com::zarq::kvr::vantrel::model::gservice::MDSignOnQueries_MDSignOnRequest;
using SignOnResponse = com::zarq::kvr::vantrel::model::gservice::MDSignOnQueries_MDSignOnResponse;
using QueryRequest = com::zarq::kvr::vantrel::model::gservice::VantrelQueryRequest;
using QueryResponse = com::zarq::kvr::vantrel::model::gservice::VantrelQueryResponse;

// How the sign-on service answers one call.
struct SignOnReply {
  enum Kind { kAccept, kRefuse, kRefuseBare, kFailCall, kHang } kind = kAccept;
  std::string token;    // kAccept; empty: the token prefix and the call number
  int error_code = 0;   // kRefuse
  std::string message;  // kRefuse, kFailCall
  int hang_ms = 0;      // kHang: how long at most it waits for the client to give up; 0: 20 s
  // kAccept, when valid: answered once it is ready (or the client gave up, or 20 s have passed).
  std::shared_future<void> answer_when;
};

// How the query service answers one call: these responses, then this status, or no end at all.
struct QueryPass {
  std::vector<QueryResponse> responses;
  grpc::StatusCode status = grpc::StatusCode::OK;
  bool hang = false;  // send the responses, then keep the stream open until the client gives up
  int hang_ms = 0;    // how long at most it keeps the stream open; 0: 20 s
};

QueryResponse ok_response(const std::string& security_id);
QueryResponse error_response(int code, const std::string& message);

// Both services on 127.0.0.1 with a port the system picks, in plain text or TLS. Replies follow
// the scripts in order; past their end a sign-on is accepted and a query answers one successful
// response per requested security id, in order.
class QueryTestServer {
 public:
  explicit QueryTestServer(const TestIdentity* tls = nullptr);
  ~QueryTestServer();
  QueryTestServer(const QueryTestServer&) = delete;
  QueryTestServer& operator=(const QueryTestServer&) = delete;

  int port() const { return port_; }
  std::string address(const std::string& host = "127.0.0.1") const;

  void script_sign_ons(std::vector<SignOnReply> replies);
  void script_queries(std::vector<QueryPass> passes);
  // What the tokens it makes begin with ("token-" at first): tells which service gave one.
  void set_token_prefix(std::string prefix);

  std::vector<SignOnRequest> sign_ons() const;
  std::vector<QueryRequest> queries() const;

  // Called by the services.
  SignOnReply next_sign_on(const SignOnRequest& request);
  QueryPass next_query(const QueryRequest& request);

 private:
  class SignOnService;
  class QueryService;

  mutable std::mutex lock_;
  std::deque<SignOnReply> sign_on_script_;
  std::deque<QueryPass> query_script_;
  std::string token_prefix_ = "token-";
  std::vector<SignOnRequest> sign_ons_;
  std::vector<QueryRequest> queries_;

  std::unique_ptr<SignOnService> sign_on_service_;
  std::unique_ptr<QueryService> query_service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace kvr_test

#endif
