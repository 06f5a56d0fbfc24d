#include "module/fin_info_request.h"

#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "module/front_settings.h"
#include "module/sign_on_turn.h"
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
  const QuerySettings settings = query_settings();
  // Held to the constructor's end; the query runs in no turn.
  const SignOnTurn turn;
  if (!turn) {
    refused_ = true;
    return;
  }
  query::QueryClientInterface* client =
      query::QueryClientFactory::Instance().CreateClient(settings.cert);
  // None in a forked child whose parent made it: nothing of the parent's query client may be
  // used there.
  if (client == nullptr) {
    refused_ = true;
    return;
  }
  if (!client->Init(settings.user, settings.password, settings.address)) {
    if (trace_) gw::error_print("request %s query login failed", name);
    return;
  }
  client_ = client;
  query_ = read_fin_info_query(request.object(), form == kSync, trace_);
}

FinInfoRequest::~FinInfoRequest() {
  if (client_ != nullptr) client_->ReleaseQueryResult(result_);
}

bool FinInfoRequest::Run() {
  return client_->Query(result_, query_.query_type, &query_.params, query_.sources.get(),
                        query_.ids.get(), "101");
}

const query::QueryResult& FinInfoRequest::responses() const {
  return result_ != nullptr ? *result_ : kNoResponses;
}

}  // namespace com::zarq::kvr::python
