#ifndef KVR_GATEWAY_TLS_TRUST_H
#define KVR_GATEWAY_TLS_TRUST_H

#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

// Loads the trusted CA certificates of `folder` for the clients and sessions that the host makes
// itself (KvrGatewayClient(true), NetWrapper(true), and a client made without TLS, whose login
// without backups probes the server over TLS): at each connect they verify the discovery server
// against what the last call loaded, so a call replaces what an earlier one loaded. A factory's
// client with TLS (ClientFactory::CreateClient(true, ca_folder)) and the front ends' logins trust
// the folder they name alone, whatever this loaded, before or since. Before the first call
// nothing is trusted. With a null or empty folder the TLS library's default locations are
// loaded; otherwise every regular file of the folder ending in ".crt", ".pem", ".cer" or ".der"
// (any letter case), PEM or DER encoded. Returns 0 when certificates were loaded, -1 when none
// could be (or the folder cannot be read), ERR_SSL_INIT when there is no TLS context; on a
// failure what was loaded before stays.
KVR_EXPORT int load_trusted_ca_folder(const char* folder);

}  // namespace com::zarq::kvr::gateway

#endif
