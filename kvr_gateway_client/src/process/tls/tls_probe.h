#ifndef KVR_PROCESS_TLS_TLS_PROBE_H
#define KVR_PROCESS_TLS_TLS_PROBE_H

#include <functional>

namespace com::zarq::kvr::gateway {

class TlsTrust;

// Opens one TLS connection to host:port (IPv4, 30-second time-out) and closes it again, giving
// up as soon as `cancelled` says so. 0 when the connection was made and the server's certificate
// verified, chain (against `trust`, as tls_connect does) and name; ERR_SSL_INIT for a null host
// or a port outside 1..65535, without any traffic; ERR_SSL_VERIFY for every other failure. Each
// outcome is logged.
int verify_ssl_server(const char* host, int port, const std::function<bool()>& cancelled = {},
                      const TlsTrust* trust = nullptr);

}  // namespace com::zarq::kvr::gateway

#endif
