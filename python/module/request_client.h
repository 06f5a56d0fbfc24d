#ifndef KVR_PYTHON_MODULE_REQUEST_CLIENT_H
#define KVR_PYTHON_MODULE_REQUEST_CLIENT_H

#include "kvr_gateway/client_interface.h"

namespace com {
namespace zarq {
namespace kvr {
namespace python {

// The gateway client for a request other than the login: the existing one, or a new one made
// without TLS. Null when none can be had.
gateway::ClientInterface* request_client();

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
