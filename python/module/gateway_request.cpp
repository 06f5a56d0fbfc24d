/*
 * Decodes and traces the text, then leases a gateway client without TLS; a failure's code lands in
 * code_.
 */
#include "module/gateway_request.h"

#include "kvr_gateway/settings.h"
#include "module/exit_gate.h"

namespace com::zarq::kvr::python {

GatewayRequest::GatewayRequest(const char* json, const char* name)
    : trace(gateway::is_trace()), text(json) {
  trace_request(name, json, text);
  client = make_client(false, nullptr, &code_);
}

}  // namespace com::zarq::kvr::python
