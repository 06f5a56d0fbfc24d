#ifndef KVR_PYTHON_MODULE_GATEWAY_REQUEST_H
#define KVR_PYTHON_MODULE_GATEWAY_REQUEST_H

#include "kvr_gateway/client_lease.h"
#include "module/json_request.h"

namespace com::zarq::kvr::python {

// The common start of a subscribe, playback or market-data query text: the text decoded (and
// traced under its name) and the gateway client, the existing one or a new one made without
// TLS, held until the request is done; the lease is empty when no client can be had, code()
// saying why.
class GatewayRequest {
 public:
  GatewayRequest(const char* json, const char* name);
  GatewayRequest(const GatewayRequest&) = delete;
  GatewayRequest& operator=(const GatewayRequest&) = delete;

  int code() const { return code_; }

  const bool trace;
  const JsonRequest text;
  gateway::ClientLease client;

 private:
  int code_ = 0;
};

}  // namespace com::zarq::kvr::python

#endif
