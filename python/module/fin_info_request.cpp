#include "module/fin_info_request.h"

#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "module/front_settings.h"
#include "vantrel_query/query_client_factory.h"

namespace com::zarq::kvr::python {

namespace gw = gateway;

namespace {

const char* form_name(FinInfoRequest::Form form) {
  return form == FinInfoRequest::kSync ? "sync" : "async";
}

const query::QueryResult kNoResponses;

}  // namespace

FinInfoRequest::FinInfoRequest(const char* json, Form form)
    : refused_(!pass_), trace_(gw::is_trace()) {
  if (refused_) return;
  const char* name = form_name(form);
  const JsonRequest request(json);
  trace_request(form == kSync ? "request sync query" : "request async query", json, request);
  // All of one login text's: taken once, before the turn, whatever a login stores meanwhile.
  const QuerySettings settings = query_settings();
  max_query_size_ = settings.max_query_size;
  auto turn = std::make_unique<QueryTurn>();
  if (!*turn) {
    refused_ = true;
    return;
  }
  std::unique_ptr<query::QueryClientInterface> client =
      query::QueryClientFactory::Instance().CreateOwnClient(settings.ssl, settings.cert);
  // None in a forked child whose parent made a query client: gRPC serves no such child.
  if (client == nullptr) {
    refused_ = true;
    return;
  }
  if (!client->Init(settings.user, settings.password, settings.address)) {
    if (trace_) gw::error_print("request %s query login failed", name);
    return;
  }
  client_ = std::move(client);
  turn_ = std::move(turn);  // to the query's end
  query_ = read_fin_info_query(request.object(), form == kSync, trace_);
}

FinInfoRequest::~FinInfoRequest() {
  if (client_ != nullptr) client_->ReleaseQueryResult(result_);
}

bool FinInfoRequest::Run() {
  const bool succeeded = client_->Query(result_, query_.query_type, &query_.params,
                                        query_.sources.get(), query_.ids.get(), "101");
  turn_.reset();
  return succeeded;
}

const query::QueryResult& FinInfoRequest::responses() const {
  return result_ != nullptr ? *result_ : kNoResponses;
}

}  // namespace com::zarq::kvr::python
