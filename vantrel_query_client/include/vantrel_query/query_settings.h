#ifndef KVR_VANTREL_QUERY_QUERY_SETTINGS_H
#define KVR_VANTREL_QUERY_QUERY_SETTINGS_H

#include "kvr_gateway/export.h"

namespace com::zarq::kvr::query {

// The QuerySSL setting: whether the query client's next Init talks TLS. On at load; the front
// end's login text sets it. Read by each QueryClientFactory::CreateClient.
KVR_EXPORT void set_query_ssl(bool on);
KVR_EXPORT bool is_query_ssl();

}  // namespace com::zarq::kvr::query

#endif
