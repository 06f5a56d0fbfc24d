#include "module/gateway_request.h"

#include "kvr_gateway/settings.h"

namespace com::zarq::kvr::python {

GatewayRequest::GatewayRequest(const char* json, const char* name)
    : trace(gateway::is_trace()), text(json) {
  trace_request(name, json, text);
  client = gateway::ClientLease::Create(false, nullptr);
}

}  // namespace com::zarq::kvr::python
