/*
 * Hands each export but login its client, held for the call.
 */
#include "client_rule.h"

namespace com::zarq::kvr::gateway::csharp {

ClientLease request_client() { return ClientLease::Create(false, nullptr); }

}  // namespace com::zarq::kvr::gateway::csharp
