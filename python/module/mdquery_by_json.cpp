#include "module/mdquery_by_json.h"

#include <string>

#include "MDQuery.pb.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "module/gateway_request.h"
#include "module/json_request.h"
#include "module/request_elements.h"

namespace com {
namespace zarq {
namespace kvr {
namespace python {

namespace model = vantrel::model;
namespace gw = gateway;

namespace {

constexpr int32_t kDefaultQueryType = 1012;

int32_t query_type(int32_t data_type) {
  switch (data_type) {
    case 1:
      return 1011;
    case 2:
      return 1012;
    case 3:
      return 1021;
    case 4:
      return 1013;
    default:
      return data_type;
  }
}

void read_query(json_t* object, bool trace, model::MDQueryRequest* query) {
  int32_t data_type;
  if (int32_member(object, "DataType", &data_type)) {
    query->set_querytype(query_type(data_type));
    if (trace) gw::debug_print("DataType: %d \r\n", data_type);
  }
  size_t index;
  json_t* element;
  if (json_t* list = array_member(object, "MarketdataTypes")) {
    json_array_foreach(list, index, element) {
      if (!json_is_object(element)) continue;
      const SourceTypeElement e = read_source_type(element, false, trace);
      if (!e.has_source_type()) continue;
      model::SecuritySourceType* pair = query->add_securitysourcetype();
      pair->set_securityidsource(static_cast<kvr::model::ESecurityIDSource>(e.source));
      pair->set_securitytype(static_cast<kvr::model::ESecurityType>(e.type));
    }
  }
  if (json_t* list = array_member(object, "ZARQSecurityIDs")) {
    json_array_foreach(list, index, element) {
      if (!json_is_string(element)) continue;
      const std::string id = json_string_value(element);
      if (trace) gw::debug_print("ZARQSecurityID: %s \r\n", id.c_str());
      if (!id.empty()) query->add_zarqsecurityids(id);
    }
  }
}

}  // namespace

int request_mdquery_by_json(const char* json) {
  const GatewayRequest request(json, "request mdquery");
  if (request.client == nullptr) return gw::ERR_NO_CLIENT;
  model::MDQueryRequest query;
  query.set_querytype(kDefaultQueryType);
  if (json_t* object = request.text.object()) read_query(object, request.trace, &query);
  return request.client->RequestMDQuery(&query);
}

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com
