#ifndef KVR_CSHARP_SRC_CLIENT_RULE_H
#define KVR_CSHARP_SRC_CLIENT_RULE_H

#include "kvr_gateway/client_lease.h"

namespace com::zarq::kvr::gateway::csharp {

// The client every export but login works on, held for the export's call: the factory's one
// client, made without TLS when there is none. Empty when none can be had (code()).
ClientLease request_client();

// The client login works on, held, with the C interface's handler registered and the worker
// count passed on: the factory's client made with TLS when there is none, or in place of one
// made without TLS that never logged in. Its discovery logins trust the CA certificates of
// `ca_folder` alone (null or empty: the TLS library's default locations), also when an earlier
// login made it with another folder. Empty when no TLS client can be had (the certificates do
// not load, or a client without TLS has logged in): a password never goes to a discovery server
// in the clear. A client it found and cannot use is ended then, as a failed login ends its
// client; one the factory kept because it could make no TLS client in its place (a client
// without TLS that never logged in) stays.
ClientLease login_client(const char* ca_folder, unsigned short thread_count);

}  // namespace com::zarq::kvr::gateway::csharp

#endif
