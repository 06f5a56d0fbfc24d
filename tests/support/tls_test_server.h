#ifndef KVR_TESTS_SUPPORT_TLS_TEST_SERVER_H
#define KVR_TESTS_SUPPORT_TLS_TEST_SERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/signals.h"
#include "support/test_pki.h"

namespace kvr_test {

// A TLS server on 127.0.0.1 at a port the system picks, serving one connection at a time on a
// thread of its own until it is destroyed.
class TlsTestServer {
 public:
  // Chosen once, and applied by run() to every accepted socket. kSilent sockets stay open in held_
  // until destruction, so a client meets a connection that never speaks.
  enum class Behaviour {
    kEcho,         // handshake, then send back whatever arrives
    kCloseAtOnce,  // accept and close without a word of TLS
    kSilent,       // accept and never answer
  };

  explicit TlsTestServer(const TestIdentity& identity, Behaviour behaviour = Behaviour::kEcho)
      : behaviour_(behaviour), context_(SSL_CTX_new(TLS_server_method())) {
    com::zarq::kvr::gateway::platform::ignore_broken_pipe_signal();
    if (context_ == nullptr || SSL_CTX_use_certificate(context_, identity.certificate()) != 1 ||
        SSL_CTX_use_PrivateKey(context_, identity.key()) != 1) {
      throw std::runtime_error("cannot set up the test server's TLS context");
    }
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero from value-initialisation, which lets bind take any free port.
    // getsockname then writes the chosen one back into the same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The checks short-circuit in order, so bind, listen and getsockname are never called on a
    // negative descriptor.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once port_, listener_ and context_ are set, because run() reads them from the
    // new thread.
    thread_ = std::thread([this] { run(); });
  }

  ~TlsTestServer() {
    // run() and serve() loop until they see stop_, so it must be set before join. serve() notices
    // it within its 200 ms socket time-outs.
    stop_ = true;
    thread_.join();
    // held_ is filled only by the server thread. Closing its sockets after join means no lock is
    // needed.
    for (int fd : held_) close(fd);
    close(listener_);
    SSL_CTX_free(context_);
  }

  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  int port() const { return port_; }
  int accepted() const { return accepted_; }
  int last_peer_port() const { return last_peer_port_; }
  int handshakes() const { return handshakes_; }

  // The server may finish its side of a handshake a little after the client: waits, bounded,
  // until `count` handshakes have completed.
  bool wait_for_handshakes(int count) const {
    // 200 sleeps of 10 ms bound the wait to about two seconds.
    for (int i = 0; i < 200 && handshakes_ < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return handshakes_ >= count;
  }
  std::string last_server_name() const {
    std::lock_guard<std::mutex> guard(lock_);
    return server_name_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      // A 20 ms poll time-out means stop_ is checked at that interval even when no client arrives.
      // Time-outs and poll errors simply loop again.
      if (poll(&ready, 1, 20) <= 0) continue;
      sockaddr_in peer{};
      socklen_t peer_length = sizeof(peer);
      const int fd = accept(listener_, reinterpret_cast<sockaddr*>(&peer), &peer_length);
      if (fd < 0) continue;
      // Records the client's source port, which tests compare against the local port they asked
      // tls_connect to use.
      last_peer_port_ = ntohs(peer.sin_port);
      // Counted before the Behaviour is applied, so a refused or silent connection still counts as
      // accepted, but not as a handshake.
      ++accepted_;
      switch (behaviour_) {
        case Behaviour::kCloseAtOnce:
          close(fd);
          break;
        case Behaviour::kSilent:
          held_.push_back(fd);
          break;
        case Behaviour::kEcho:
          serve(fd);
          close(fd);
          break;
      }
    }
  }

  void serve(int fd) {
    timeval wait{0, 200 * 1000};  // every blocking call returns in time to see stop_
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    int tries = 25;  // about five seconds for a handshake
    int result;
    // Retries only while the error is SSL_ERROR_WANT_READ, which a receive time-out produces. Any
    // other error, or stop_, ends the loop at once. Because of the pre-decrement, at most 25
    // SSL_accept calls are made.
    while ((result = SSL_accept(ssl)) != 1 && --tries > 0 && !stop_ &&
           SSL_get_error(ssl, result) == SSL_ERROR_WANT_READ) {
    }
    // handshakes_ rises only on a completed handshake. A client that rejects the certificate
    // leaves accepted_ up and handshakes_ unchanged.
    if (result == 1) {
      ++handshakes_;
      const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
      {
        std::lock_guard<std::mutex> guard(lock_);
        // A client that sent no server name stores "" rather than leaving the previous
        // connection's name in place.
        server_name_ = name == nullptr ? "" : name;
      }
      char buffer[4096];
      while (!stop_) {
        const int n = SSL_read(ssl, buffer, sizeof(buffer));
        if (n > 0) {
          // A short or failed write ends the echo.
          if (SSL_write(ssl, buffer, n) != n) break;
          continue;
        }
        // WANT_READ here means the 200 ms receive time-out passed with no data, so the loop checks
        // stop_ again. A peer close or any other error leaves.
        if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) break;
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  const Behaviour behaviour_;
  SSL_CTX* context_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> last_peer_port_{0};
  std::atomic<int> handshakes_{0};
  // Mutable so the const last_server_name() can lock it.
  mutable std::mutex lock_;
  std::string server_name_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace kvr_test

#endif
