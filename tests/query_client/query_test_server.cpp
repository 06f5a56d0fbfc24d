/*
 * Implements a scripted in-process gRPC server for the query client tests, serving the sign-on
 * service and the streaming query service on a loopback port chosen by the system. Each call
 * records its request and takes the next scripted reply under one mutex, so tests script the
 * replies before calling and read the recorded requests afterwards. When the script is empty, a
 * sign-on gets a default reply, and a query answers each of its security ids with success. Waiting
 * replies poll for cancellation so that the server can still shut down.
 */
#include "query_client/query_test_server.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>

namespace kvr_test {

namespace gservice = com::zarq::kvr::vantrel::model::gservice;

namespace {

// A hanging call ends when the client cancels it or, at the latest, after this long.
constexpr std::chrono::milliseconds kHangLimit = std::chrono::seconds(20);

// Until the client cancels the call or `answer_when` (when valid) is ready, or at the latest
// after `limit_ms` (0: kHangLimit).
void wait_for_cancel(grpc::ServerContext* context, int limit_ms,
                     const std::shared_future<void>& answer_when = {}) {
  // A limit of 0 or less means kHangLimit, which is 20 seconds.
  const auto limit = limit_ms > 0 ? std::chrono::milliseconds(limit_ms) : kHangLimit;
  const auto until = std::chrono::steady_clock::now() + limit;
  // An invalid future never counts as ready, so with the default argument only cancellation or the
  // limit ends the wait.
  const auto ready = [&answer_when] {
    return answer_when.valid() &&
           answer_when.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  // Polls every 5 ms. The wait never fails; it just returns.
  while (!context->IsCancelled() && !ready() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

QueryResponse ok_response(const std::string& security_id) {
  QueryResponse response;
  response.set_issuccess(true);
  response.mutable_resultdata()->set_zarqsecurityid(security_id);
  return response;
}

QueryResponse error_response(int code, const std::string& message) {
  QueryResponse response;
  response.set_issuccess(false);
  response.mutable_errorcontext()->set_errorcode(code);
  response.mutable_errorcontext()->set_message(message);
  return response;
}

class QueryTestServer::SignOnService final : public gservice::MDSignOnService::Service {
 public:
  explicit SignOnService(QueryTestServer& owner) : owner_(owner) {}
  grpc::Status getTokenByAccountInfo(grpc::ServerContext* context, const SignOnRequest* request,
                                     SignOnResponse* response) override {
    // The reply is taken under the owner's lock before any waiting, so a delayed or hanging call
    // holds no lock.
    const SignOnReply reply = owner_.next_sign_on(*request);
    switch (reply.kind) {
      case SignOnReply::kAccept:
        // The accept can be held back until answer_when is ready. It is still sent if the client
        // cancels or the limit passes first.
        if (reply.answer_when.valid()) wait_for_cancel(context, 0, reply.answer_when);
        response->set_issuccess(true);
        response->set_token(reply.token);
        return grpc::Status::OK;
      case SignOnReply::kRefuse:
        // A refusal sends its error in the body with an OK status, leaving issuccess false.
        response->mutable_vantrelerrorcontext()->set_errorcode(reply.error_code);
        response->mutable_vantrelerrorcontext()->set_message(reply.message);
        return grpc::Status::OK;
      // A bare refusal sends an empty response with an OK status.
      case SignOnReply::kRefuseBare:
        return grpc::Status::OK;
      case SignOnReply::kFailCall:
        return grpc::Status(grpc::StatusCode::UNAVAILABLE, reply.message);
      case SignOnReply::kHang:
        // Returns CANCELLED once the client cancels or hang_ms passes.
        wait_for_cancel(context, reply.hang_ms);
        return grpc::Status(grpc::StatusCode::CANCELLED, "hung");
    }
    // Reached only for a kind outside the listed ones.
    return grpc::Status::OK;
  }

 private:
  QueryTestServer& owner_;
};

class QueryTestServer::QueryService final : public gservice::IVantrelQueryService::Service {
 public:
  explicit QueryService(QueryTestServer& owner) : owner_(owner) {}
  grpc::Status accessVantrelQuery(grpc::ServerContext* context, const QueryRequest* request,
                                  grpc::ServerWriter<QueryResponse>* writer) override {
    const QueryPass pass = owner_.next_query(*request);
    for (const auto& response : pass.responses) {
      // Write returns false once the stream is closed, and the remaining responses are dropped.
      if (!writer->Write(response)) return grpc::Status(grpc::StatusCode::CANCELLED, "gone");
    }
    if (pass.hang) {
      wait_for_cancel(context, pass.hang_ms);
      return grpc::Status(grpc::StatusCode::CANCELLED, "hung");
    }
    // Scripted status. Only a non-OK status carries a message.
    return grpc::Status(pass.status, pass.status == grpc::StatusCode::OK ? "" : "scripted failure");
  }

 private:
  QueryTestServer& owner_;
};

// Both services are built in the member initializers, before the builder registers them.
QueryTestServer::QueryTestServer(const TestIdentity* tls)
    : sign_on_service_(std::make_unique<SignOnService>(*this)),
      query_service_(std::make_unique<QueryService>(*this)) {
  std::shared_ptr<grpc::ServerCredentials> credentials;
  if (tls != nullptr) {
    grpc::SslServerCredentialsOptions options;
    options.pem_key_cert_pairs.push_back({tls->key_pem(), tls->certificate_pem()});
    credentials = grpc::SslServerCredentials(options);
  } else {
    credentials = grpc::InsecureServerCredentials();
  }
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose a free port, and port_ receives it when the server starts.
  builder.AddListeningPort("127.0.0.1:0", credentials, &port_);
  builder.RegisterService(sign_on_service_.get());
  builder.RegisterService(query_service_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) throw std::runtime_error("query test server did not start");
}

QueryTestServer::~QueryTestServer() {
  // Calls still running at the 2-second deadline are cancelled.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
}

std::string QueryTestServer::address(const std::string& host) const {
  // E.g. host "localhost" and port 41234 give "localhost:41234".
  return host + ":" + std::to_string(port_);
}

void QueryTestServer::script_sign_ons(std::vector<SignOnReply> replies) {
  std::lock_guard<std::mutex> guard(lock_);
  // Replaces whatever is left of an earlier script.
  sign_on_script_.assign(replies.begin(), replies.end());
}

void QueryTestServer::script_queries(std::vector<QueryPass> passes) {
  std::lock_guard<std::mutex> guard(lock_);
  query_script_.assign(passes.begin(), passes.end());
}

void QueryTestServer::set_token_prefix(std::string prefix) {
  std::lock_guard<std::mutex> guard(lock_);
  token_prefix_ = std::move(prefix);
}

std::vector<SignOnRequest> QueryTestServer::sign_ons() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns a copy taken under the lock, so calls arriving later do not change it.
  return sign_ons_;
}

std::vector<QueryRequest> QueryTestServer::queries() const {
  std::lock_guard<std::mutex> guard(lock_);
  return queries_;
}

SignOnReply QueryTestServer::next_sign_on(const SignOnRequest& request) {
  std::lock_guard<std::mutex> guard(lock_);
  sign_ons_.push_back(request);
  SignOnReply reply;
  if (!sign_on_script_.empty()) {
    reply = sign_on_script_.front();
    sign_on_script_.pop_front();
  }
  if (reply.kind == SignOnReply::kAccept && reply.token.empty()) {
    // The token is numbered by the count of sign-ons so far, this one included: prefix "t" on the
    // third sign-on gives "t3".
    reply.token = token_prefix_ + std::to_string(sign_ons_.size());
  }
  return reply;
}

QueryPass QueryTestServer::next_query(const QueryRequest& request) {
  std::lock_guard<std::mutex> guard(lock_);
  queries_.push_back(request);
  QueryPass pass;
  if (!query_script_.empty()) {
    pass = std::move(query_script_.front());
    query_script_.pop_front();
  } else {
    // Echoes each requested security id as one success response, ending with the default status.
    for (const auto& id : request.zarqsecurityids()) pass.responses.push_back(ok_response(id));
  }
  return pass;
}

}  // namespace kvr_test
