#ifndef KVR_PYTHON_MODULE_GATEWAY_REQUEST_H
#define KVR_PYTHON_MODULE_GATEWAY_REQUEST_H

#include "kvr_gateway/client_interface.h"
#include "module/json_request.h"

namespace com {
namespace zarq {
namespace kvr {
namespace python {

// The common start of a subscribe, playback or market-data query text: the text decoded (and
// traced under its name) and the gateway client, the existing one or a new one made without
// TLS; the client is null when none can be had.
class GatewayRequest {
 public:
  GatewayRequest(const char* json, const char* name);
  GatewayRequest(const GatewayRequest&) = delete;
  GatewayRequest& operator=(const GatewayRequest&) = delete;

  const bool trace;
  const JsonRequest text;
  gateway::ClientInterface* client = nullptr;
};

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
