/*
 * Runs the scripted test servers on the loopback interface. A spec is parsed into a name, an
 * optional port, a kind and one or more step scripts; Open binds the socket and Start spawns a
 * detached accept thread. Each accepted connection gets its own detached thread. That thread
 * performs the TLS handshake when asked, then runs the script picked by the connection's order,
 * reporting accept, TLS and close events as it goes. A refuse server only holds its port.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "events.h"
#include "step.h"

namespace kvr_test_gateway {

namespace {

// Errors from setsockopt are ignored; 0 seconds disables the timeout.
void set_io_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// ERR_get_error returns 0 when OpenSSL queued no error, as when the peer closes during the
// handshake.
std::string tls_error_text() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "handshake-ended";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

// Takes "name[@port]:kind:scripts", with scripts split by ';' and each script's steps by ','. For
// example, "a@9000:tls:hold=50,close;silent" gives name a, port 9000, kind tls and two scripts.
// Without '@' the port keeps the value already in spec.
bool parse_server_spec(const std::string& text, ServerSpec* spec, std::string* error) {
  const size_t first = text.find(':');
  const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  spec->name = text.substr(0, first);
  const size_t at = spec->name.find('@');
  if (at != std::string::npos) {
    long long port = 0;
    if (!parse_count(spec->name.substr(at + 1), &port) || port < 1 || port > 65535) {
      *error = "server port must be 1 to 65535: " + text;
      return false;
    }
    spec->port = static_cast<int>(port);
    spec->name.resize(at);
  }
  // With no second colon, substr's count is huge, so the kind runs to the end of the text.
  const std::string kind =
      first == std::string::npos ? "" : text.substr(first + 1, second - first - 1);
  if (spec->name.empty() || spec->name.find(' ') != std::string::npos) {
    *error = "server needs a name without blanks: " + text;
    return false;
  }
  if (kind == "plain") {
    spec->kind = ServerSpec::kPlain;
  } else if (kind == "tls") {
    spec->kind = ServerSpec::kTls;
  } else if (kind == "refuse") {
    spec->kind = ServerSpec::kRefuse;
    // A refuse server runs no script, so anything after its kind is not parsed.
    return true;
  } else {
    *error = "server kind must be plain, tls or refuse: " + text;
    return false;
  }
  if (second == std::string::npos) {
    *error = "server needs a script: " + text;
    return false;
  }
  for (const auto& script_text : split(text.substr(second + 1), ';')) {
    Script script;
    for (const auto& step_text : split(script_text, ',')) {
      // make_step fills error for a bad step, and the whole spec fails on the first one.
      auto step = make_step(step_text, error);
      if (step == nullptr) return false;
      script.push_back(std::move(step));
    }
    spec->scripts.push_back(std::move(script));
  }
  return true;
}

std::unique_ptr<Server> Server::Open(ServerSpec spec, SSL_CTX* tls, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back the port actually bound,
  // which becomes the server's port.
  addr.sin_port = htons(static_cast<uint16_t>(spec.port));
  socklen_t len = sizeof addr;
  // A server restarted on its old port binds while the old connections linger in TIME_WAIT.
  const int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  // A refusing server binds without listening: the system answers every connect with a reset,
  // and the port stays ours so no other test can take it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (spec.kind != ServerSpec::kRefuse && ::listen(fd, 128) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    *error = std::string("bind/listen: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<Server>(new Server(std::move(spec), tls, fd, ntohs(addr.sin_port)));
}

Server::Server(ServerSpec spec, SSL_CTX* tls, int fd, int port)
    : spec_(std::move(spec)), tls_(tls), fd_(fd), port_(port) {}

Server::~Server() { ::close(fd_); }

void Server::Start() {
  if (spec_.kind == ServerSpec::kRefuse) return;
  std::thread([this] { AcceptLoop(); }).detach();
}

void Server::AcceptLoop() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      // EINTR and ECONNABORTED are transient. Any other failure ends the loop, and the server
      // stops accepting.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      emit_event("accept-failed " + spec_.name + " " + std::strerror(errno));
      return;
    }
    // Frames go out as they are made, as a market-data server sends them, not held back to be
    // merged with the next write.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int peer_port = ntohs(peer.sin_port);
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    emit_event("accept " + spec_.name + " " + ip + " " + std::to_string(peer_port));
    // Only this thread increments accepted_, so indices count connections in accept order from 0.
    const size_t index = accepted_++;
    std::thread([this, fd, peer_port, index] { Serve(fd, peer_port, index); }).detach();
  }
}

void Server::Serve(int fd, int peer_port, size_t index) {
  SSL* ssl = nullptr;
  if (spec_.kind == ServerSpec::kTls) {
    ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd);
    set_io_timeout(fd, 10);  // a client that never finishes the handshake cannot hold us
    if (SSL_accept(ssl) != 1) {
      emit_event("tls-failed " + spec_.name + " " + std::to_string(peer_port) + " " +
                 tls_error_text());
      SSL_free(ssl);
      ::close(fd);
      return;
    }
    // Once the handshake is done the timeouts are cleared, so steps that wait long on the peer are
    // not cut short.
    set_io_timeout(fd, 0);
    emit_event("tls-accepted " + spec_.name + " " + std::to_string(peer_port));
  }
  {
    // The inner block ends link's lifetime before the closed event below is emitted.
    Link link(fd, ssl, spec_.name, peer_port);
    // Connection k runs script k, and every connection past the last script reruns the last one:
    // with two scripts, the third connection (index 2) gets scripts[1].
    const Script& script = spec_.scripts[std::min(index, spec_.scripts.size() - 1)];
    for (const auto& step : script) {
      // A step returning kStop ends the script early; otherwise it ends after its last step.
      if (step->Run(link) == Step::kStop) break;
    }
  }
  emit_event("closed " + spec_.name + " " + std::to_string(peer_port));
}

}  // namespace kvr_test_gateway
