#include "module/gateway_request.h"

#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/settings.h"

namespace com::zarq::kvr::python {

namespace {

// Instance and CreateClient take the factory's mutex themselves. Held around them, it would be
// held while CreateClient waits for a client that a callback logged out of to be destroyed, and
// that destruction waits for callbacks which may be waiting for the mutex in a request of their
// own.
gateway::ClientInterface* request_client() {
  return gateway::ClientFactory::Instance()->CreateClient(false, nullptr);
}

}  // namespace

GatewayRequest::GatewayRequest(const char* json, const char* name)
    : trace(gateway::is_trace()), text(json) {
  trace_request(name, json, text);
  client = request_client();
}

}  // namespace com::zarq::kvr::python
