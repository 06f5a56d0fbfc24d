/*
 * Sends a market-data query read from a JSON text. GatewayRequest supplies the client and the
 * decoded text, read_mdquery builds the query, and only a built query is sent.
 */
#include "module/mdquery_by_json.h"

#include "module/gateway_request.h"
#include "module/request_texts.h"

namespace com::zarq::kvr::python {

int request_mdquery_by_json(const char* json) {
  const GatewayRequest request(json, "request mdquery");
  if (!request.client) return request.code();
  std::optional<vantrel::model::MDQueryRequest> query =
      read_mdquery(request.text.object(), request.trace);
  if (!query) return kRequestNamesNothing;
  return request.client->RequestMDQuery(&*query);
}

}  // namespace com::zarq::kvr::python
