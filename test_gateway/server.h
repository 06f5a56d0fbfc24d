#ifndef KVR_TEST_GATEWAY_SERVER_H
#define KVR_TEST_GATEWAY_SERVER_H

#include <openssl/ssl.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "step.h"

namespace kvr_test_gateway {

// What one server does, from "--server NAME[@PORT]:KIND[:SCRIPT[;SCRIPT...]]":
// KIND "plain" or "tls" listens and runs the n-th script on its n-th connection (the last
// script again for every later one); KIND "refuse" holds a port that refuses every connect.
struct ServerSpec {
  enum Kind { kPlain, kTls, kRefuse };
  std::string name;
  int port = 0;  // 0: chosen by the system; else that port, e.g. to restart a server on it
  Kind kind = kPlain;
  std::vector<Script> scripts;
};

// Parses one server description; false with `error` set when it does not parse.
bool parse_server_spec(const std::string& text, ServerSpec* spec, std::string* error);

// A socket on 127.0.0.1 (on the port chosen by the system unless its ServerSpec names one),
// serving its connections on threads of their own until the process ends.
class Server {
 public:
  // `tls` is used by TLS servers only and must outlive the server.
  static std::unique_ptr<Server> Open(ServerSpec spec, SSL_CTX* tls, std::string* error);
  ~Server();

  const std::string& name() const { return spec_.name; }
  int port() const { return port_; }
  // Starts accepting (nothing for a refusing server).
  void Start();

 private:
  Server(ServerSpec spec, SSL_CTX* tls, int fd, int port);
  void AcceptLoop();
  void Serve(int fd, int peer_port, size_t index);

  ServerSpec spec_;
  SSL_CTX* tls_;
  int fd_;
  int port_;
  std::atomic<size_t> accepted_{0};
};

}  // namespace kvr_test_gateway

#endif
