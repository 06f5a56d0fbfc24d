/*
 * Wraps one accepted socket, plain or TLS, behind blocking send and receive calls, and builds the
 * length-prefixed frames of the gateway protocol on top of them. recv_some is the only read
 * primitive: recv_exact loops on it, and read_frame uses recv_exact first for the 8-byte prefix
 * and then for the rest. write_message encodes through append_message and sends through send_all.
 */
#include "link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "events.h"
#include "wire/big_endian.h"

namespace kvr_test_gateway {

using com::zarq::kvr::gateway::get_be32;
using com::zarq::kvr::gateway::VantrelMessage;

Link::Link(int fd, SSL* ssl, std::string server, int peer_port)
    : fd_(fd), ssl_(ssl), server_(std::move(server)), peer_port_(peer_port) {}

Link::~Link() {
  if (ssl_ != nullptr) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  ::close(fd_);
}

// With a negative `ms`, `left` stays -1 and poll blocks without limit. Otherwise the remaining
// time is recomputed on each pass, so a poll that wakes early never stretches the deadline.
bool Link::wait_for_end(long long ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pollfd p{fd_, POLLRDHUP, 0};
  for (;;) {
    long long left = -1;
    if (ms >= 0) {
      left = std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                   std::chrono::steady_clock::now())
                 .count();
      if (left <= 0) return false;
    }
    const int r = ::poll(&p, 1, static_cast<int>(left));
    // Only POLLRDHUP is requested, so arriving data does not wake poll. Hang-up, error and
    // invalid-descriptor events are reported anyway and end the wait.
    if (r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) break;
  }
  emit_event(tag("eof"));
  return true;
}

std::string Link::tag(const char* what) const {
  return std::string(what) + " " + server_ + " " + std::to_string(peer_port_);
}

bool Link::send_all(const char* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    // Chunks are capped at 2^30 bytes so each fits the int that SSL_write takes; 3 GiB goes out in
    // at least three passes.
    const size_t chunk = n - done > (1u << 30) ? (1u << 30) : n - done;
    ssize_t sent;
    if (ssl_ != nullptr) {
      sent = SSL_write(ssl_, data + done, static_cast<int>(chunk));
    } else {
      // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
      sent = ::send(fd_, data + done, chunk, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
    }
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

ssize_t Link::recv_some(char* buf, size_t n) {
  if (ssl_ != nullptr) {
    const int got = SSL_read(ssl_, buf, static_cast<int>(n > (1u << 30) ? (1u << 30) : n));
    if (got > 0) return got;
    // A clean TLS close maps to 0 and any other failure to -1, matching recv's convention.
    return SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  for (;;) {
    const ssize_t got = ::recv(fd_, buf, n, 0);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

bool Link::recv_exact(char* buf, size_t n, size_t* got) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = recv_some(buf + done, n - done);
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  if (got != nullptr) *got = done;
  return done == n;
}

bool Link::read_frame(std::string& frame) {
  char prefix[8];
  if (!recv_exact(prefix, sizeof prefix)) return false;
  // The big-endian total at bytes 4 to 7 counts the whole frame, prefix included; a total of 40
  // reads 32 more bytes. It is checked before the resize below.
  const int32_t total = static_cast<int32_t>(get_be32(prefix + 4));
  if (total < VantrelMessage::MIN_LENGTH + 8 || total > VantrelMessage::MAX_LENGTH) {
    emit_event(tag("bad-length") + " " + std::to_string(total));
    return false;
  }
  frame.assign(prefix, sizeof prefix);
  frame.resize(static_cast<size_t>(total));
  return recv_exact(&frame[8], frame.size() - 8);
}

bool Link::append_message(const VantrelMessage& message, std::string& out) {
  char* frame = nullptr;
  const int rc = message.Encode(frame);
  // The buffer Encode hands back is freed on every return.
  std::unique_ptr<char[]> owned(frame);
  if (rc != 0) {
    emit_event(tag("encode-failed") + " " + std::to_string(rc));
    return false;
  }
  // The length comes from the encoded frame's own header.
  out.append(frame, static_cast<size_t>(get_be32(frame + 4)));
  return true;
}

bool Link::write_message(const VantrelMessage& message) {
  std::string frame;
  return append_message(message, frame) && send_all(frame.data(), frame.size());
}

}  // namespace kvr_test_gateway
