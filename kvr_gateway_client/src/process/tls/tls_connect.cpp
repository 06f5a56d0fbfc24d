#include "process/tls/tls_connect.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <mutex>

#include "kvr_gateway/error_code.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/socket_connect.h"
#include "process/tls/tls_trust.h"

namespace com::zarq::kvr::gateway {

namespace {

bool is_ip_address(const std::string& name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 ||
         inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// Verification depth of the peer's chain.
constexpr int kVerifyDepth = 3;

// Peer verification for this session alone, whatever the context was set to: the chain must
// lead to a CA of `trust` and the certificate must name `peer_name`.
bool expect_peer(SSL* ssl, const std::string& peer_name, const TlsTrust& trust) {
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  SSL_set_verify_depth(ssl, kVerifyDepth);
  if (SSL_set1_verify_cert_store(ssl, trust.store()) != 1) return false;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (is_ip_address(peer_name)) {
    return X509_VERIFY_PARAM_set1_host(param, nullptr, 0) == 1 &&
           X509_VERIFY_PARAM_set1_ip_asc(param, peer_name.c_str()) == 1 &&
           SSL_set_tlsext_host_name(ssl, nullptr) == 1;
  }
  return X509_VERIFY_PARAM_set1_ip(param, nullptr, 0) == 1 &&
         X509_VERIFY_PARAM_set1_host(param, peer_name.c_str(), peer_name.size()) == 1 &&
         SSL_set_tlsext_host_name(ssl, peer_name.c_str()) == 1;
}

// Whether a failed handshake step means the peer closed the connection (for one that does not
// speak TLS, that is what it looks like) rather than that it broke the protocol.
bool peer_closed(int ssl_error) {
  return ssl_error == SSL_ERROR_ZERO_RETURN || ssl_error == SSL_ERROR_SYSCALL ||
         (ssl_error == SSL_ERROR_SSL &&
          ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
}

// Runs the client handshake on the connected socket until `deadline_ms` (the monotonic clock).
// False, with errno telling why (ETIME for the deadline, ECANCELED), when it does not complete.
bool handshake(SSL* ssl, ACE_HANDLE handle, int64_t deadline_ms,
               const std::function<bool()>& cancelled) {
  SSL_set_connect_state(ssl);
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int result = SSL_connect(ssl);
    if (result == 1) return true;
    const int error = SSL_get_error(ssl, result);
    short events;
    if (error == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      if (error != SSL_ERROR_SYSCALL || errno == 0)
        errno = peer_closed(error) ? ECONNRESET : EPROTO;
      return false;
    }
    if (!platform::wait_ready_unless(handle, events, deadline_ms, cancelled)) return false;
  }
}

}  // namespace

int tls_connect(ACE_SSL_SOCK_Stream& stream, const ACE_INET_Addr& remote,
                const std::string& peer_name, const ACE_Time_Value& timeout, const ACE_Addr& local,
                int reuse_addr, long* verify_error, const std::function<bool()>& cancelled,
                const TlsTrust* trust) {
  // init_env has done this already; a host that connects without it is covered as well.
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, platform::ignore_broken_pipe_signal);

  SSL* ssl = stream.ssl();
  if (ssl == nullptr) {
    errno = EINVAL;
    return -1;
  }
  tls_close(stream);                      // every attempt starts from a fresh socket and session
  SSL_set_verify_result(ssl, X509_V_OK);  // SSL_clear keeps the last attempt's result
  // Held until the handshake is over, whatever load_trusted_ca_folder does meanwhile.
  const std::shared_ptr<const TlsTrust> loaded = trust == nullptr ? loaded_trust() : nullptr;
  // A peer with no name to check against cannot be verified.
  if (peer_name.empty() || !expect_peer(ssl, peer_name, trust != nullptr ? *trust : *loaded)) {
    ERR_clear_error();
    if (verify_error != nullptr) *verify_error = X509_V_ERR_HOSTNAME_MISMATCH;
    return ERR_SSL_VERIFY;
  }

  const int64_t deadline = platform::monotonic_ms() + static_cast<int64_t>(timeout.msec());
  if (platform::connect_stream(stream.peer(), remote, timeout, local, reuse_addr, cancelled) ==
      -1) {
    const int system_error = errno;
    tls_close(stream);
    errno = system_error;
    return -1;
  }
  stream.set_handle(stream.peer().get_handle());

  stream.peer().enable(ACE_NONBLOCK);
  const bool done = handshake(ssl, stream.get_handle(), deadline, cancelled);
  const int system_error = errno;
  stream.peer().disable(ACE_NONBLOCK);

  // The handshake only succeeds verified; check again so that no other setting can let an
  // unverified peer through.
  long failure = SSL_get_verify_result(ssl);
  if (done && failure == X509_V_OK) {
    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (certificate != nullptr) {
      X509_free(certificate);
      return 0;
    }
    failure = X509_V_ERR_UNSPECIFIED;
  }
  tls_close(stream);
  if (failure != X509_V_OK) {
    if (verify_error != nullptr) *verify_error = failure;
    return ERR_SSL_VERIFY;
  }
  errno = system_error;
  return -1;
}

void tls_close(ACE_SSL_SOCK_Stream& stream) {
  const int saved_errno = errno;
  SSL* ssl = stream.ssl();
  if (stream.get_handle() != ACE_INVALID_HANDLE) {
    // Say goodbye only on a session that was set up; the socket is released in every case.
    if (ssl != nullptr && SSL_is_init_finished(ssl)) SSL_shutdown(ssl);
    stream.peer().close();
    stream.set_handle(ACE_INVALID_HANDLE);
  } else if (stream.peer().get_handle() != ACE_INVALID_HANDLE) {
    stream.peer().close();
  }
  if (ssl != nullptr) {
    // SSL_clear keeps a session that ended well, and the next handshake would resume it unverified
    // against what the connection trusts by then.
    SSL_set_session(ssl, nullptr);
    SSL_clear(ssl);
  }
  ERR_clear_error();
  errno = saved_errno;
}

std::string tls_verify_error_text(long verify_error) {
  return X509_verify_cert_error_string(verify_error);
}

}  // namespace com::zarq::kvr::gateway
