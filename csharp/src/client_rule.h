#ifndef KVR_CSHARP_SRC_CLIENT_RULE_H
#define KVR_CSHARP_SRC_CLIENT_RULE_H

#include "kvr_gateway/client_lease.h"

namespace com::zarq::kvr::gateway::csharp {

// The client every export but login works on, held for the export's call: the factory's one
// client, made without TLS when there is none. Empty when none can be had (code()). login's
// client is the one detail::front_login gives it.
ClientLease request_client();

}  // namespace com::zarq::kvr::gateway::csharp

#endif
