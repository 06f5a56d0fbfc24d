#ifndef KVR_CSHARP_CLIENT_RULE_H
#define KVR_CSHARP_CLIENT_RULE_H

#include "kvr_gateway/client_interface.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {
namespace csharp {

// The client every export but login works on: the factory's one client, made without TLS when
// there is none. Null when none can be had.
ClientInterface* request_client();

// The client login works on, with the C interface's handler registered and the worker count
// passed on: the factory's client made with TLS (trusting the CA certificates of `ca_folder`)
// when there is none, or in place of one made without TLS that never logged in. Null when no
// TLS client can be had (the certificates do not load, or a client without TLS has logged in):
// a password never goes to a discovery server in the clear.
ClientInterface* login_client(const char* ca_folder, unsigned short thread_count);

}  // namespace csharp
}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
