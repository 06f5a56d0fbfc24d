/*
 * Implements the gRPC query client. `Init` builds a complete `SignOn` (account, channel, token)
 * and publishes it under `mutex_` only after the login succeeds. `Query` takes a snapshot of the
 * current sign-on under the lock and then calls the server without holding it. `ReadQueryStream`
 * collects the streamed responses into the caller's list. If a response reports an expired token,
 * `ReadQueryStream` logs in again with the snapshot's account and channel and repeats the pass
 * once. `mutex_` guards `use_ssl_`, `ca_file_` and `sign_on_`, the state shared between Init,
 * `UseTransport`, Query and `RefreshToken`.
 */
#include "query_client/kvr_query_client.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "IVantrelQueryService.grpc.pb.h"
#include "MDSignOnService.grpc.pb.h"
#include "vantrel_query/query_log.h"
#include "vantrel_query/query_settings.h"
#include "vantrel_query/query_utils.h"

namespace com::zarq::kvr::query {

namespace gservice = vantrel::model::gservice;

QueryClientInterface::~QueryClientInterface() = default;

// `call_timeout` sets the deadline of every login and every query stream.
KvrQueryClient::KvrQueryClient(bool use_ssl, std::string ca_file,
                               std::chrono::milliseconds call_timeout)
    : call_timeout_(call_timeout), use_ssl_(use_ssl), ca_file_(std::move(ca_file)) {}

KvrQueryClient::~KvrQueryClient() = default;

// Affects only the next `Init`; the current sign-on keeps the channel it was built with.
void KvrQueryClient::UseTransport(bool use_ssl, std::string ca_file) {
  std::lock_guard<std::mutex> hold(mutex_);
  use_ssl_ = use_ssl;
  ca_file_ = std::move(ca_file);
}

bool KvrQueryClient::Init(const std::string& user, const std::string& password,
                          const std::string& address) {
  // Both fields are read under one lock so that a concurrent `UseTransport` cannot pair one call's
  // TLS flag with another call's CA file. The network work then runs unlocked.
  bool use_ssl;
  std::string ca_file;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    use_ssl = use_ssl_;
    ca_file = ca_file_;
  }
  return InitOver(use_ssl, ca_file, user, password, address);
}

// A sign-on that fails replaces nothing: the one before stays whole, its token with its own
// channel and account.
bool KvrQueryClient::InitOver(bool use_ssl, const std::string& ca_file, const std::string& user,
                              const std::string& password, const std::string& address) {
  // Built outside the lock and published only at the end, so readers never see a half-made
  // sign-on.
  auto sign_on = std::make_shared<SignOn>();
  sign_on->user = user;
  sign_on->password = password;
  if (use_ssl) {
    const std::optional<std::string> ca_text = LoadCertFile(ca_file);
    // An unreadable CA file stops before any channel is made, and the previous sign-on stays.
    if (!ca_text) return false;
    query_debug_print("open cert file SUCCESS!");
    sign_on->channel = InitSslChannel(address, *ca_text);
  } else {
    sign_on->channel = InitInsecureChannel(address);
  }
  if (!Login(*sign_on)) return false;
  // The lock covers only the swap, never the login round trip.
  std::lock_guard<std::mutex> hold(mutex_);
  sign_on_ = std::move(sign_on);
  return true;
}

// Gives `nullopt` when the file cannot be opened or a read fails, and otherwise gives its text
// with CR LF pairs turned into LF.
std::optional<std::string> KvrQueryClient::LoadCertFile(const std::string& ca_file) {
  // stdio rather than a stream: a folder opens on Linux and must fail as a read error, not
  // as an exception.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(ca_file.c_str(), "rb"), &std::fclose);
  std::string text;
  bool ok = file != nullptr;
  if (ok) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
    // `fread` returns 0 both at end of file and on error, so `ferror` tells the two apart; a
    // folder ends up here as an error.
    ok = std::ferror(file.get()) == 0;
  }
  if (!ok) {
    query_error_print("open cert file FAILED! please check cert file path");
    return std::nullopt;
  }
  // Read as text: a CR LF pair counts as one line feed.
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR is dropped only when an LF follows: "A\r\nB" becomes "A\nB", and a lone CR is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  return lf;
}

std::shared_ptr<grpc::Channel> KvrQueryClient::InitSslChannel(const std::string& address,
                                                              const std::string& ca_text) {
  grpc::SslCredentialsOptions options;
  // The channel trusts only the CAs in this text.
  options.pem_root_certs = ca_text;
  return grpc::CreateChannel(address, grpc::SslCredentials(options));
}

std::shared_ptr<grpc::Channel> KvrQueryClient::InitInsecureChannel(const std::string& address) {
  return grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
}

// Starts nothing once sign-ons have ended (query_settings.h).
bool KvrQueryClient::Login(SignOn& sign_on) const {
  // Checked once per attempt, so a refresh loop also stops after `end_query_sign_ons`.
  if (query_sign_ons_ended()) {
    query_error_print("login refused: sign-ons have ended");
    return false;
  }
  gservice::MDSignOnQueries_MDSignOnRequest request;
  request.set_username(sign_on.user);
  // The password travels in its encoded form, which is empty when `query_encode_to_hex` refuses
  // it.
  request.set_password(query_encode_to_hex(sign_on.password));
  gservice::MDSignOnQueries_MDSignOnResponse response;
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + call_timeout_);
  const grpc::Status status = gservice::MDSignOnService::NewStub(sign_on.channel)
                                  ->getTokenByAccountInfo(&context, request, &response);
  if (!status.ok()) {
    query_debug_print("login response: FAILED! error[%d, %s]",
                      static_cast<int>(status.error_code()), status.error_message().c_str());
    return false;
  }
  if (response.issuccess()) {
    // The token is written only on success, so a failed login leaves the `SignOn` unusable and
    // unpublished.
    sign_on.token = response.token();
    query_debug_print("login response: SUCCESS!");
    return true;
  }
  if (response.has_vantrelerrorcontext()) {
    query_debug_print("login response: FAILED! error[%d, %s]",
                      response.vantrelerrorcontext().errorcode(),
                      response.vantrelerrorcontext().message().c_str());
  } else {
    query_debug_print("login response: FAILED! error[UNKNOWN]");
  }
  return false;
}

// Each attempt logs in with a copy of the expired sign-on, which keeps the same account and
// channel. The loop stops after `kTokenRefreshTries` attempts or once sign-ons end, and gives null
// if none succeeded.
KvrQueryClient::SignOnPtr KvrQueryClient::RefreshToken(const SignOnPtr& expired) {
  for (int attempt = 0; attempt < kTokenRefreshTries && !query_sign_ons_ended(); ++attempt) {
    // The attempt number printed counts from 0.
    query_debug_print("try to update token [%d/%d]", attempt, kTokenRefreshTries);
    auto renewed = std::make_shared<SignOn>(*expired);
    if (Login(*renewed)) {
      std::lock_guard<std::mutex> hold(mutex_);
      // Replaces only if the expired sign-on is still current, so a newer `Init` survives. The
      // caller still receives the renewed sign-on either way.
      if (sign_on_ == expired) sign_on_ = renewed;
      return renewed;
    }
  }
  return nullptr;
}

bool KvrQueryClient::Query(QueryResult*& result, int query_type,
                           const std::map<std::string, std::string>* params,
                           const std::vector<vantrel::model::SecuritySourceType>* sources,
                           const std::vector<std::string>* ids, const std::string& app_type) {
  // Checked before `result` is touched, so a refused call leaves the caller's pointer as it was.
  if (params == nullptr || params->empty()) {
    query_error_print("illegal query param, please check");
    return false;
  }
  SignOnPtr sign_on;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A snapshot: the whole query, any refresh included, uses this sign-on even if an `Init`
    // replaces it meanwhile.
    sign_on = sign_on_;
  }
  // An empty token means no login has succeeded.
  if (sign_on == nullptr || sign_on->token.empty()) {
    query_error_print("query response: FAILED, please login before query");
    return false;
  }
  // Whatever the caller's pointer held is not ours to free; the pass makes the new list.
  result = nullptr;

  QueryRequest request;
  request.set_querytype(query_type);
  request.set_useraccount(sign_on->user);
  request.set_usertoken(sign_on->token);
  request.set_apptype(app_type);
  // The request id is made once, so a repeated pass resends the same id with a new token.
  request.set_requestid(query_get_task_id(sign_on->user, query_type));
  auto& query_params = *request.mutable_queryparams();
  for (const auto& param : *params) query_params[param.first] = param.second;
  if (sources != nullptr) {
    for (const auto& source : *sources) {
      auto* pair = request.add_securitysourcetype();
      pair->set_securityidsource(source.securityidsource());
      pair->set_securitytype(source.securitytype());
    }
  }
  if (ids != nullptr) {
    for (const auto& id : *ids) request.add_zarqsecurityids(id);
  }
  // `true` allows one refresh and repeat; the repeated pass passes `false`.
  return ReadQueryStream(sign_on, request, result, true);
}

bool KvrQueryClient::ReadQueryStream(const SignOnPtr& sign_on, QueryRequest& request,
                                     QueryResult*& result, bool may_refresh) {
  // Null on the first pass from `Query`. On the repeated pass this frees the responses of the
  // expired pass before the new list is made.
  ReleaseQueryResult(result);
  result = new QueryResult();

  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + call_timeout_);
  auto stub = gservice::IVantrelQueryService::NewStub(sign_on->channel);
  std::unique_ptr<grpc::ClientReader<QueryResponse>> reader(
      stub->accessVantrelQuery(&context, request));
  // Each response is parsed straight into the object the list keeps.
  auto response = std::make_unique<QueryResponse>();
  while (reader->Read(response.get())) {
    result->push_back(response.get());
    response.release();
    response = std::make_unique<QueryResponse>();
  }
  const grpc::Status status = reader->Finish();
  // A failed stream returns false, but the responses already received stay in `result` for the
  // caller to release.
  if (!status.ok()) {
    query_error_print("query status: FAILED, error[%d, %s]", static_cast<int>(status.error_code()),
                      status.error_message().c_str());
    return false;
  }

  // The first unsuccessful response decides the error reported and whether a refresh is tried.
  const auto failed = std::find_if(result->begin(), result->end(),
                                   [](const QueryResponse* r) { return !r->issuccess(); });
  if (failed == result->end()) {
    query_debug_print("query status: SUCCESS");
    return true;
  }
  const auto& error = (*failed)->errorcontext();
  query_error_print("query response: FAILED, error[%d, %s]", error.errorcode(),
                    error.message().c_str());
  // Only the token-expired code, and only on the first pass, leads to a refresh, so a query makes
  // at most two passes.
  if (error.errorcode() != kTokenExpiredCode || !may_refresh) {
    query_error_print("query status: END");
    return false;
  }
  const SignOnPtr renewed = RefreshToken(sign_on);
  if (renewed == nullptr) {
    query_error_print("update token FAILED, end query");
    return false;
  }
  query_debug_print("update token SUCCESS, try to query again");
  // The same request goes out again with only the token changed.
  request.set_usertoken(renewed->token);
  return ReadQueryStream(renewed, request, result, false);
}

// Deletes every response, then the list, and nulls the caller's pointer so a second release does
// nothing.
void KvrQueryClient::ReleaseQueryResult(QueryResult*& result) {
  if (result == nullptr) return;
  for (QueryResponse* response : *result) delete response;
  delete result;
  result = nullptr;
}

}  // namespace com::zarq::kvr::query
