#ifndef KVR_TEST_GATEWAY_LINK_H
#define KVR_TEST_GATEWAY_LINK_H

#include <openssl/ssl.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "kvr_gateway/vantrel_message.h"

namespace kvr_test_gateway {

// One accepted connection, plain or TLS, as the steps of a script see it. Owns the socket.
class Link {
 public:
  Link(int fd, SSL* ssl, std::string server, int peer_port);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  const std::string& server() const { return server_; }
  int peer_port() const { return peer_port_; }
  int fd() const { return fd_; }

  // False when the peer is gone.
  bool send_all(const char* data, size_t n);
  // Bytes read (at most n), 0 at the peer's end of stream, -1 on error.
  ssize_t recv_some(char* buf, size_t n);
  // Reads exactly n bytes; false (with `got` set) when the stream ends first.
  bool recv_exact(char* buf, size_t n, size_t* got = nullptr);

  // Reads one whole frame into `frame` (prefix included). False at the end of the stream, on
  // an error, or for a total length outside what a receiver accepts (reported as an event).
  bool read_frame(std::string& frame);
  // Encodes `message` and sends it.
  bool write_message(const com::zarq::kvr::gateway::VantrelMessage& message);
  // Encodes `message` onto the end of `out`, to be sent later with others in one write.
  bool append_message(const com::zarq::kvr::gateway::VantrelMessage& message, std::string& out);

  // Neither reads nor writes until the peer has closed, then reports "eof" and returns true: a
  // server gone silent. With `ms` of 0 or more, returns false once that long has passed first.
  bool wait_for_end(long long ms = -1);

  // Event text "<what> <server> <peer port>".
  std::string tag(const char* what) const;

 private:
  int fd_;
  SSL* ssl_;
  std::string server_;
  int peer_port_;
};

}  // namespace kvr_test_gateway

#endif
