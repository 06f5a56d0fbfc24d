#include "module/subscribe_by_json.h"

#include "MDSubscribe.pb.h"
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

// DataType 1 to 4 name the actions COVERAGE to CANCEL; any other number is the action itself.
int32_t subscribe_action(int32_t data_type) {
  return data_type >= 1 && data_type <= 4 ? data_type - 1 : data_type;
}

void skip_element(bool trace) {
  if (trace) gw::error_print("subscribe parameter non conformance");
}

}  // namespace

int subscribe_by_json(const char* json) {
  const GatewayRequest request(json, "subscribe");
  if (request.client == nullptr) return gw::ERR_NO_CLIENT;
  json_t* object = request.text.object();
  if (object == nullptr) return 0;
  const bool trace = request.trace;
  gw::ClientInterface* client = request.client;

  int32_t action = model::COVERAGE;
  int32_t data_type;
  if (int32_member(object, "DataType", &data_type)) {
    action = subscribe_action(data_type);
    if (trace) gw::debug_print("DataType: %d \r\n", action);
  }
  const auto action_type = static_cast<model::ESubscribeActionType>(action);

  int result = 0;
  size_t index;
  json_t* element;
  if (json_t* list = array_member(object, "MarketdataTypes")) {
    model::SubscribeBySourceType message;
    json_array_foreach(list, index, element) {
      if (!json_is_object(element)) {
        skip_element(trace);
        continue;
      }
      const SourceTypeElement e = read_source_type(element, true, trace);
      if (!e.usable_with_data_type()) {
        skip_element(trace);
        continue;
      }
      model::SubscribeBySourceTypeDetail* detail = message.add_subscribebysourcetypedetail();
      detail->mutable_securitysourcetypes()->set_securityidsource(
          static_cast<kvr::model::ESecurityIDSource>(e.source));
      detail->mutable_securitysourcetypes()->set_securitytype(
          static_cast<kvr::model::ESecurityType>(e.type));
      detail->add_marketdatatypes(static_cast<model::EMarketDataType>(e.data_type));
    }
    result += client->SubscribeBySourceType(action_type, &message);
  }
  if (json_t* list = array_member(object, "ZARQSecurityIDs")) {
    model::SubscribeByID message;
    json_array_foreach(list, index, element) {
      if (!json_is_object(element)) {
        skip_element(trace);
        continue;
      }
      const SecurityElement e = read_security(element, trace);
      if (!e.usable()) {
        skip_element(trace);
        continue;
      }
      model::SubscribeByIDDetail* detail = message.add_subscribebyiddetails();
      detail->set_zarqsecurityid(e.id);
      detail->add_marketdatatypes(static_cast<model::EMarketDataType>(e.data_type));
    }
    result += client->SubscribeByID(action_type, &message);
  }
  return result;
}

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com
