/*
 * Turns a JSON subscribe text into the client's subscribe calls, by source and type and by
 * security id as the text asks, and adds up the codes those calls return.
 */
#include "module/subscribe_by_json.h"

#include "module/gateway_request.h"
#include "module/request_texts.h"

namespace com::zarq::kvr::python {

namespace model = vantrel::model;

int subscribe_by_json(const char* json) {
  const GatewayRequest request(json, "subscribe");
  if (!request.client) return request.code();
  SubscribeRequests requests = read_subscribe(request.text.object(), request.trace);
  if (requests.names_nothing()) return kSubscribeNamesNothing;
  const auto action = static_cast<model::ESubscribeActionType>(requests.action);
  // Both calls can run for one text, and their codes are summed; a text with neither flag set
  // sends nothing and returns 0.
  int result = 0;
  if (requests.by_source_type) {
    result += request.client->SubscribeBySourceType(action, &requests.source_types);
  }
  if (requests.by_id) result += request.client->SubscribeByID(action, &requests.ids);
  return result;
}

}  // namespace com::zarq::kvr::python
