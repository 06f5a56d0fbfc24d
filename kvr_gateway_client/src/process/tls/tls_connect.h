#ifndef KVR_PROCESS_TLS_TLS_CONNECT_H
#define KVR_PROCESS_TLS_TLS_CONNECT_H

#include <ace/INET_Addr.h>
#include <ace/SSL/SSL_SOCK_Stream.h>
#include <ace/Time_Value.h>

#include <functional>
#include <string>

namespace com::zarq::kvr::gateway {

class TlsTrust;

// Connects `stream` (built on the process-wide TLS context) to `remote` from `local` and runs
// the TLS handshake, both within `timeout`, verifying the peer before anything is sent: its
// chain against the CA certificates of `trust` alone (null: those load_trusted_ca_folder loaded
// last), at most 3 deep, and `peer_name` (the host name or IP address the caller was given, not a
// mapped or resolved one) against the certificate. Host names are
// also sent as SNI. The connect and the handshake give up as soon as `cancelled` says so (asked
// at least every 100 ms): a peer that never answers holds nobody who wants to stop. Returns:
//   0              connected and verified;
//   ERR_SSL_VERIFY the peer failed verification (or `peer_name` is empty); *verify_error,
//                  when given, receives OpenSSL's verification result (tls_verify_error_text);
//   -1             no connection; errno tells why: the TCP connect's own error, ETIME when
//                  `timeout` passed, ECANCELED when cancelled, ECONNRESET when the peer closed
//                  during the handshake (as a server that does not speak TLS does), EPROTO for
//                  other TLS errors.
// On every failure the socket is released and the session cleared, so the same stream can
// try the next server.
int tls_connect(ACE_SSL_SOCK_Stream& stream, const ACE_INET_Addr& remote,
                const std::string& peer_name, const ACE_Time_Value& timeout,
                const ACE_Addr& local = ACE_Addr::sap_any, int reuse_addr = 0,
                long* verify_error = nullptr, const std::function<bool()>& cancelled = {},
                const TlsTrust* trust = nullptr);

// Closes a TLS stream whether or not its session was set up, releasing the socket in every
// case (ACE's own close keeps it when the session cannot be shut down), and forgets the session
// so the stream can connect again, verifying its next peer in full rather than resuming.
void tls_close(ACE_SSL_SOCK_Stream& stream);

// OpenSSL's text for a verification result.
std::string tls_verify_error_text(long verify_error);

}  // namespace com::zarq::kvr::gateway

#endif
