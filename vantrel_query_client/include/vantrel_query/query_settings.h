#ifndef KVR_VANTREL_QUERY_QUERY_SETTINGS_H
#define KVR_VANTREL_QUERY_QUERY_SETTINGS_H

#include "kvr_gateway/export.h"

namespace com::zarq::kvr::query {

// The QuerySSL setting, on at load: QueryClientFactory::CreateClient(ca_file) reads it for the
// transport of the query client's next Init (TLS when on).
KVR_EXPORT void set_query_ssl(bool on);
KVR_EXPORT bool is_query_ssl();

// Ends every query client's sign-ons for good: from then on neither Init nor a token refresh
// starts one (each fails at once, asking nothing); those under way run to their end. For a host
// whose exit has begun, so that a service that hangs holds it only for the sign-ons under way.
// The query machinery the factory kept running (query_client_factory.h) is let go of: it shuts
// down with the last channel, at once when no client holds one (not in the child of a fork of
// the process that kept it, where it is the parent's).
KVR_EXPORT void end_query_sign_ons();
KVR_EXPORT bool query_sign_ons_ended();

}  // namespace com::zarq::kvr::query

#endif
