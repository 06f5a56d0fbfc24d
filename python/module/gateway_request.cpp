#include "module/gateway_request.h"

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/settings.h"

namespace com {
namespace zarq {
namespace kvr {
namespace python {

namespace {

gateway::ClientInterface* request_client() {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(gateway::get_factory_mutex());
  return gateway::ClientFactory::Instance()->CreateClient(false, nullptr);
}

}  // namespace

GatewayRequest::GatewayRequest(const char* json, const char* name)
    : trace(gateway::is_trace()), text(json) {
  trace_request(name, json, text);
  client = request_client();
}

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com
