#include "module/mdquery_by_json.h"

#include "kvr_gateway/error_code.h"
#include "module/gateway_request.h"
#include "module/request_texts.h"

namespace com::zarq::kvr::python {

namespace gw = gateway;

int request_mdquery_by_json(const char* json) {
  const GatewayRequest request(json, "request mdquery");
  if (request.client == nullptr) return gw::ERR_NO_CLIENT;
  vantrel::model::MDQueryRequest query = read_mdquery(request.text.object(), request.trace);
  return request.client->RequestMDQuery(&query);
}

}  // namespace com::zarq::kvr::python
