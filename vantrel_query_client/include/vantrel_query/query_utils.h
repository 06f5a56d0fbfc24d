#ifndef KVR_VANTREL_QUERY_QUERY_UTILS_H
#define KVR_VANTREL_QUERY_QUERY_UTILS_H

#include <string>

#include "kvr_gateway/export.h"

namespace com::zarq::kvr::query {

// The sign-on form of a password: AES-128-ECB under the library's encode key, as upper-case
// hex. Empty when refused (no key set, or a plaintext of 496 bytes or more).
KVR_EXPORT std::string query_encode_to_hex(const std::string& plaintext);

// A query's request id: "<user>_<query type>_<yyyymmddhhmmss>.<milliseconds as six digits>".
KVR_EXPORT std::string query_get_task_id(const std::string& user, int query_type);

}  // namespace com::zarq::kvr::query

#endif
