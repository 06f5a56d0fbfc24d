#ifndef KVR_GATEWAY_TLS_TRUST_H
#define KVR_GATEWAY_TLS_TRUST_H

#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

// Loads trusted CA certificates into the process-wide TLS context and switches peer
// verification on. With a null or empty folder the TLS library's default locations are
// loaded; otherwise every regular file of the folder ending in ".crt", ".pem", ".cer" or
// ".der" (any letter case), PEM or DER encoded. Returns 0 when certificates were loaded, -1
// when none could be (or the folder cannot be read), ERR_SSL_INIT when there is no TLS context.
// Trust added here stays for the rest of the process.
KVR_EXPORT int load_trusted_ca_folder(const char* folder);

}  // namespace com::zarq::kvr::gateway

#endif
