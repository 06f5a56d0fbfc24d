/*
 * Checks that a TLS server can be reached and verified by opening one connection through
 * tls_connect and closing it again, folding tls_connect's three outcomes into the probe's two
 * error codes and logging each. verify_ssl_server wraps probe so that an exception reaches its
 * caller as ERR_SSL_VERIFY.
 */
#include "process/tls/tls_probe.h"

#include <ace/INET_Addr.h>
#include <ace/SSL/SSL_SOCK_Stream.h>
#include <ace/Time_Value.h>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "process/address/port_range.h"
#include "process/tls/tls_connect.h"

namespace com::zarq::kvr::gateway {

namespace {

// Whole seconds, spent by tls_connect on the TCP connect and the handshake together.
constexpr int kProbeTimeoutSeconds = 30;

int probe(const char* host, int port, const std::function<bool()>& cancelled,
          const TlsTrust* trust) {
  if (host == nullptr || !is_valid_port(port)) {
    error_print("ERROR: Invalid parameters - Host: %s, Port: %d", host == nullptr ? "NULL" : host,
                port);
    return ERR_SSL_INIT;
  }
  ACE_INET_Addr address;
  // Resolves host as IPv4 alone, so a name with only IPv6 addresses fails here.
  if (address.set(static_cast<u_short>(port), host, 1, AF_INET) != 0) {
    error_print("ERROR: Failed to create address for %s:%d", host, port);
    return ERR_SSL_VERIFY;
  }
  ACE_SSL_SOCK_Stream stream;
  if (stream.ssl() == nullptr) {
    error_print("ERROR: No SSL session established");
    return ERR_SSL_VERIFY;
  }
  long verify_error = 0;
  // host is also the peer name, so the certificate must name exactly the string given: a host
  // name, or an IP address.
  const int result = tls_connect(stream, address, host, ACE_Time_Value(kProbeTimeoutSeconds),
                                 ACE_Addr::sap_any, 0, &verify_error, cancelled, trust);
  if (result == ERR_SSL_VERIFY) {
    error_print("Certificate verification failed: %s", tls_verify_error_text(verify_error).c_str());
    return ERR_SSL_VERIFY;
  }
  // Every -1 from tls_connect (time-out, cancel, refusal, a peer that does not speak TLS) also
  // ends as ERR_SSL_VERIFY.
  if (result != 0) {
    error_print("Connection to %s:%d failed", host, port);
    return ERR_SSL_VERIFY;
  }
  debug_print("Secure connection established to %s:", host);
  debug_print("Certificate chain verification passed");
  tls_close(stream);
  return 0;
}

}  // namespace

int verify_ssl_server(const char* host, int port, const std::function<bool()>& cancelled,
                      const TlsTrust* trust) {
  try {
    return probe(host, port, cancelled, trust);
  } catch (...) {
    error_print("ERROR: Exception during verification");
    return ERR_SSL_VERIFY;
  }
}

}  // namespace com::zarq::kvr::gateway
