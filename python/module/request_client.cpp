/*
 * Returns a gateway client from the process-wide client factory, and asks for it only while the
 * factory's recursive mutex is held.
 */
#include "module/request_client.h"

#include <ace/Guard_T.h>

#include "kvr_gateway/client_factory.h"

namespace com {
namespace zarq {
namespace kvr {
namespace python {

gateway::ClientInterface* request_client() {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(gateway::get_factory_mutex());
  return gateway::ClientFactory::Instance()->CreateClient(false, nullptr);
}

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com
