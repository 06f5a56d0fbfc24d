#include "module/fin_info_request.h"

#include <cstdio>

#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "module/front_settings.h"
#include "module/request_elements.h"
#include "vantrel_query/query_client_factory.h"

namespace com {
namespace zarq {
namespace kvr {
namespace python {

namespace gw = gateway;

namespace {

const char* form_name(FinInfoRequest::Form form) {
  return form == FinInfoRequest::kSync ? "sync" : "async";
}

const query::QueryResult kNoResponses;

}  // namespace

FinInfoRequest::FinInfoRequest(const char* json, Form form) : form_(form), trace_(gw::is_trace()) {
  const char* name = form_name(form);
  const JsonRequest request(json);
  trace_request(form == kSync ? "request sync query" : "request async query", json, request);
  const QuerySettings settings = query_settings();
  query::QueryClientInterface* client =
      query::QueryClientFactory::Instance().CreateClient(settings.cert);
  if (client == nullptr || !client->Init(settings.user, settings.password, settings.address)) {
    if (trace_) gw::error_print("request %s query login failed", name);
    return;
  }
  client_ = client;
  ReadQuery(request.object());
}

FinInfoRequest::~FinInfoRequest() {
  if (client_ != nullptr) client_->ReleaseQueryResult(result_);
}

void FinInfoRequest::ReadQuery(json_t* object) {
  const bool sync = form_ == kSync;
  if (int32_member(object, "DataType", &query_type_) && trace_) {
    gw::debug_print("DataType: %d \r\n", query_type_);
  }
  json_t* params = object_member(object, "Params");
  if (sync) gw::debug_print("params: size %d", static_cast<int>(json_object_size(params)));
  const char* key;
  json_t* value;
  json_object_foreach(params, key, value) {
    if (sync && trace_) gw::debug_print("params: key=%s \r\n", key);
    if (!json_is_string(value)) continue;
    params_[key] = json_string_value(value);
    if (trace_) gw::debug_print("params: key=%s value=%s \r\n", key, json_string_value(value));
  }
  size_t index;
  json_t* element;
  if (json_t* list = array_member(object, "ZARQSecurityIDs")) {
    ids_ = std::make_unique<std::vector<std::string>>();
    json_array_foreach(list, index, element) {
      const char* id = json_string_value(element);
      if (id != nullptr) {
        if (sync && trace_) gw::debug_print("ZARQSecurityID: %s \r\n", id);
        if (!sync) std::printf("ZARQSecurityID: %s \r\n", id);
      }
      if (id == nullptr || id[0] == '\0') {
        if (trace_) {
          gw::error_print(" request %s query parameter ZARQSecurityIDs  non conformance",
                          form_name(form_));
        }
        continue;
      }
      ids_->push_back(id);
    }
    std::fflush(stdout);
  }
  if (json_t* list = array_member(object, "MarketdataTypes")) {
    sources_ = std::make_unique<std::vector<vantrel::model::SecuritySourceType>>();
    json_array_foreach(list, index, element) {
      if (!json_is_object(element)) continue;
      const SourceTypeElement e = read_source_type(element, false, trace_);
      if (!e.has_source_type()) continue;
      vantrel::model::SecuritySourceType pair;
      pair.set_securityidsource(static_cast<kvr::model::ESecurityIDSource>(e.source));
      pair.set_securitytype(static_cast<kvr::model::ESecurityType>(e.type));
      sources_->push_back(pair);
    }
  }
}

bool FinInfoRequest::Run() {
  return client_->Query(result_, query_type_, &params_, sources_.get(), ids_.get(), "101");
}

const query::QueryResult& FinInfoRequest::responses() const {
  return result_ != nullptr ? *result_ : kNoResponses;
}

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com
