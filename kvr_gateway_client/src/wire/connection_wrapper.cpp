#include "wire/connection_wrapper.h"

#include <ace/ACE.h>
#include <ace/INET_Addr.h>
#include <ace/OS_NS_poll.h>
#include <ace/OS_NS_string.h>
#include <ace/SSL/SSL_SOCK_Stream.h>
#include <ace/Time_Value.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "platform/socket_connect.h"
#include "process/address/address_map.h"
#include "process/address/port_range.h"
#include "process/properties/property_names.h"
#include "process/properties/property_units.h"
#include "process/tls/tls_connect.h"
#include "process/tls/tls_trust.h"

namespace com::zarq::kvr::gateway {

namespace {

constexpr size_t kChunk = 65536;
// Receives shorter than this go through the read-ahead buffer.
constexpr size_t kAheadSize = 262144;

const char* error_text(int err) { return ACE_OS::strerror(err); }

}  // namespace

ConnectionWrapper::ConnectionWrapper(ReloginRequester* owner, bool ssl)
    : owner_(owner),
      ssl_(ssl),
      ssl_stream_(ssl ? std::make_unique<ACE_SSL_SOCK_Stream>() : nullptr),
      ahead_(new char[kAheadSize]) {}

ConnectionWrapper::~ConnectionWrapper() { Close(); }

int ConnectionWrapper::AddServerInfo(const std::string& ip, int port) {
  if (ip.empty()) return ERR_INVALID_IP;
  if (!is_valid_port(port)) return ERR_INVALID_PORT;
  server_ips_.push_back(ip);
  server_ports_.push_back(port);
  return KVR_SUCCESS;
}

void ConnectionWrapper::ClearServerInfos() {
  server_ips_.clear();
  server_ports_.clear();
}

namespace {

using LinkState = ConnectionWrapper::LinkState;

constexpr uint64_t pack(uint64_t number, LinkState state) {
  return number << 8 | static_cast<uint64_t>(state);
}

ConnectionWrapper::Link unpack(uint64_t word) {
  return {word >> 8, static_cast<LinkState>(word & 0xff)};
}

bool logged_in(LinkState state) {
  return state == LinkState::kLoggedIn || state == LinkState::kOpen;
}

bool connected(LinkState state) { return state == LinkState::kConnected || logged_in(state); }

}  // namespace

ConnectionWrapper::Link ConnectionWrapper::link() const {
  return unpack(link_.load(std::memory_order_acquire));
}

uint64_t ConnectionWrapper::logged_in_link() const {
  const Link now = link();
  return logged_in(now.state) ? now.number : 0;
}

uint64_t ConnectionWrapper::open_link() const {
  const Link now = link();
  return now.state == LinkState::kOpen ? now.number : 0;
}

bool ConnectionWrapper::stream_valid() const { return connected(link().state); }

bool ConnectionWrapper::Alive(uint64_t number) const {
  const Link now = link();
  return now.number == number && connected(now.state);
}

bool ConnectionWrapper::LoggedIn(uint64_t number) {
  uint64_t expected = pack(number, LinkState::kConnected);
  if (link_.compare_exchange_strong(expected, pack(number, LinkState::kLoggedIn))) return true;
  const Link now = unpack(expected);
  return now.number == number && logged_in(now.state);
}

bool ConnectionWrapper::OpenForRequests(uint64_t number) {
  uint64_t expected = pack(number, LinkState::kLoggedIn);
  return link_.compare_exchange_strong(expected, pack(number, LinkState::kOpen)) ||
         expected == pack(number, LinkState::kOpen);
}

void ConnectionWrapper::Reopen() {
  uint64_t word = link_.load(std::memory_order_acquire);
  while (unpack(word).state == LinkState::kDropped &&
         !link_.compare_exchange_weak(word, pack(unpack(word).number, LinkState::kDown))) {
  }
}

bool ConnectionWrapper::PutDown(LinkState state, uint64_t only) {
  uint64_t word = link_.load(std::memory_order_acquire);
  uint64_t number = 0;
  bool was_logged_in = false;
  for (;;) {
    const Link now = unpack(word);
    if (now.state == LinkState::kDropped) return true;
    if (only != 0 && now.number != only) return true;  // that link is gone already
    if (now.state == state) return state == LinkState::kDropped;
    // A break is found on a connected link, by a thread that saw it connected; a link being
    // connected is settled by its connect, which nobody but a drop cuts short.
    if (state == LinkState::kDown && now.state == LinkState::kConnecting) return true;
    number = now.number;
    was_logged_in = logged_in(now.state);
    if (link_.compare_exchange_weak(word, pack(number, state))) break;
  }
  if (state == LinkState::kDown && was_logged_in) lost_.store(number);
  // A receive waiting on another thread ends now instead of at its time-out. Only the reading
  // side is shut, and the socket stays open until CloseStream (which takes this mutex), so its
  // descriptor is never reused under that receive. Never waits: a connect holds the mutex, and
  // the link's state alone ends that. A connect may have begun the next link since the link was
  // put down: its socket is not this link's (a connect begins its link under this mutex, once
  // the old socket is closed).
  std::unique_lock<platform::RecursiveMutex> lock(stream_mutex_, std::try_to_lock);
  if (lock.owns_lock() && link().number == number) {
    const ACE_HANDLE open_handle = handle();
    if (open_handle != ACE_INVALID_HANDLE) ::shutdown(open_handle, SHUT_RD);
  }
  return state == LinkState::kDropped;
}

ACE_HANDLE ConnectionWrapper::handle() const {
  return ssl_ ? ssl_stream_->get_handle() : stream_.get_handle();
}

void ConnectionWrapper::MarkBroken(uint64_t only) {
  // A stream put down on purpose has nobody to ask for a relogin.
  if (!PutDown(LinkState::kDown, only) && owner_ != nullptr) owner_->set_need_relogin(true);
}

void ConnectionWrapper::Break(uint64_t link) {
  if (link != 0) MarkBroken(link);
}

void ConnectionWrapper::SetStreamInvalid(bool no_relogin) {
  if (no_relogin) {
    PutDown(LinkState::kDropped);
  } else {
    MarkBroken();
  }
}

int ConnectionWrapper::Start() {
  std::unique_lock<platform::RecursiveMutex> lock(quit_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    error_print("try acquire quit mutex for start failed!");
    return ERR_LOCK_FAILED;
  }
  const int rc = Connect();
  if (rc < 0) {
    warning_print("connect failed, try to relogin");
    MarkBroken();
  }
  return rc;
}

void ConnectionWrapper::Close() {
  PutDown(LinkState::kDropped);
  std::lock_guard<platform::RecursiveMutex> guard(quit_mutex_);
  CloseStream();
}

void ConnectionWrapper::CloseStream() {
  // A Send still running on the old stream ends at its next chunk (the stream is down by now);
  // waiting for it keeps its bytes from going out on a socket reused by the next connect.
  std::lock_guard<platform::RecursiveMutex> guard(send_mutex_);
  // Putting the stream down shuts the socket's reading side under this mutex.
  std::lock_guard<platform::RecursiveMutex> stream_guard(stream_mutex_);
  if (stream_.get_handle() != ACE_INVALID_HANDLE) {
    debug_print("close normal stream ...");
    stream_.close();
  }
  if (ssl_ && ssl_stream_->get_handle() != ACE_INVALID_HANDLE) {
    debug_print("close ssl stream ...");
    // The goodbye must not block on a peer that no longer reads.
    ACE::set_flags(ssl_stream_->get_handle(), ACE_NONBLOCK);
    tls_close(*ssl_stream_);
  }
}

int ConnectionWrapper::ConnectFromLocalPorts(const std::function<int(const ACE_Addr&)>& attempt) {
  const LocalPortRange range = local_port_range();
  if (!range.on) return attempt(ACE_Addr::sap_any);
  errno = EADDRNOTAVAIL;  // the reason when the range is empty
  for (unsigned port = range.start; port < range.end; ++port) {
    try {
      if (port > static_cast<unsigned>(kHighestPort)) {
        errno = EINVAL;
        error_print("connect server failed when bind local port: %u, cause: %s", port,
                    error_text(errno));
        continue;
      }
      const int rc = attempt(ACE_INET_Addr(static_cast<u_short>(port)));
      if (rc == 0) {
        debug_print(
            ssl_ ? "ssl bind local port: %u successfully" : "bind local port: %u successfully",
            port);
        return 0;
      }
      if (rc != -1) return rc;  // the peer itself was refused: no local port changes that
      error_print("connect server failed when bind local port: %u, cause: %s", port,
                  error_text(errno));
    } catch (const std::exception& e) {
      error_print(ssl_ ? "ssl connect server failed when bind local port: %u, cause: %s"
                       : "connect server failed when bind local port: %u, cause: %s",
                  port, e.what());
    }
  }
  return -1;
}

int ConnectionWrapper::Connect() {
  // The old link ends here: whatever still uses it fails from now on.
  PutDown(LinkState::kDown);
  CloseStream();
  uint64_t number = 0;
  {
    std::lock_guard<platform::RecursiveMutex> guard(stream_mutex_);
    // A drop since the owner's Reopen (a Close that came after its last look) ends this connect
    // before it begins: a link begun over it would lose it.
    uint64_t word = link_.load(std::memory_order_acquire);
    do {
      if (unpack(word).state == LinkState::kDropped) {
        debug_print("connect given up: the stream was closed meanwhile");
        return ERR_ALL_SERVERS_LOGIN_FAILED;
      }
      number = unpack(word).number + 1;
    } while (!link_.compare_exchange_weak(word, pack(number, LinkState::kConnecting)));
  }
  // A drop (a Close, or a login of the owner's that starts anew) ends the connect at once, a TLS
  // handshake with a peer that never answers included.
  const std::function<bool()> dropped = [this, number] {
    return link_.load(std::memory_order_acquire) != pack(number, LinkState::kConnecting);
  };
  const int timeout_s = get_int_property_value(property::kConnectWaitTime);
  bool verify_failed = false;
  for (size_t i = 0; i < server_ips_.size() && !dropped(); ++i) {
    std::string ip = server_ips_[i];
    int port = server_ports_[i];
    if (!ssl_) {
      // Redirections apply to plain connections only: a TLS peer is checked against the name
      // it was asked for.
      std::string mapped_ip;
      if (find_ip_map(ip, mapped_ip) && !mapped_ip.empty()) {
        debug_print("ip:%s has been mapped to ip:%s", ip.c_str(), mapped_ip.c_str());
        ip = mapped_ip;
      }
      int mapped_port = 0;
      if (find_port_map(port, mapped_port) && mapped_port >= 1) {
        debug_print("port:%d has been mapped to port:%d", port, mapped_port);
        port = mapped_port;
      }
    }
    const u_short port16 = static_cast<u_short>(port);

    std::lock_guard<platform::RecursiveMutex> guard(stream_mutex_);
    // The remote address is resolved from the name; a TLS peer must prove that very name.
    bool ok = false;
    ACE_INET_Addr remote;
    const ACE_Time_Value timeout(timeout_s);
    if (remote.set(port16, ip.c_str(), 1, AF_INET) == 0) {
      long verify_error = 0;
      const int rc = ConnectFromLocalPorts([&](const ACE_Addr& local) {
        if (ssl_) {
          return tls_connect(*ssl_stream_, remote, ip, timeout, local, 0, &verify_error, dropped,
                             trust_.get());
        }
        return platform::connect_stream(stream_, remote, timeout, local, 0, dropped);
      });
      ok = rc == 0;
      if (rc == ERR_SSL_VERIFY) {
        verify_failed = true;
        error_print("ssl peer verification failed for [%s], cause: %s", ip.c_str(),
                    tls_verify_error_text(verify_error).c_str());
      }
    }
    if (ok) {
      // TLS reads and writes must never block inside a record; every wait is a poll of ours.
      if (ssl_) ACE::set_flags(handle(), ACE_NONBLOCK);
      ahead_begin_ = ahead_end_ = 0;
      uint64_t connecting = pack(number, LinkState::kConnecting);
      if (!link_.compare_exchange_strong(connecting, pack(number, LinkState::kConnected))) break;
      debug_print(ssl_ ? "create ssl stream  to [%s:%d] successfully!!!"
                       : "create stream to [%s:%d] successfully!!!",
                  ip.c_str(), port16);
      return KVR_SUCCESS;
    }
    const int err = errno;
    error_print(ssl_ ? "create ssl stream to [%s:%d] failed! err=%d(%s)\n"
                     : "create stream to [%s:%d] failed! err=%d(%s)\n",
                ip.c_str(), port16, err, error_text(err));
  }
  if (dropped()) {
    // Put down on purpose meanwhile: a stream connected too late goes at once.
    CloseStream();
    debug_print("connect given up: the stream was closed meanwhile");
    return ERR_ALL_SERVERS_LOGIN_FAILED;
  }
  // Unless dropped since the look above, which leaves it dropped.
  uint64_t connecting = pack(number, LinkState::kConnecting);
  link_.compare_exchange_strong(connecting, pack(number, LinkState::kDown));
  return verify_failed ? ERR_SSL_VERIFY : ERR_ALL_SERVERS_LOGIN_FAILED;
}

namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_until(Clock::time_point deadline) {
  return std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

// Waits until `events` are ready on `handle` or `deadline` passes (false with ETIME).
bool wait_ready(ACE_HANDLE handle, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{handle, events, 0};
    const int64_t left = ms_until(deadline);
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
    if (n > 0) return true;
    if (n == 0) {
      errno = ETIME;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

// What one TLS read or write that returned `r` did: a count, the end of the stream (0), or -1
// with errno set. `retry` is set when it only waited for the socket, which is ready now.
ssize_t tls_outcome(SSL* ssl, int r, ACE_HANDLE handle, Clock::time_point deadline, bool* retry) {
  *retry = false;
  if (r > 0) return r;
  const int saved_errno = errno;
  const int error = SSL_get_error(ssl, r);
  ERR_clear_error();
  switch (error) {
    case SSL_ERROR_WANT_READ:
      *retry = wait_ready(handle, POLLIN, deadline);
      return -1;
    case SSL_ERROR_WANT_WRITE:
      *retry = wait_ready(handle, POLLOUT, deadline);
      return -1;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    case SSL_ERROR_SYSCALL:
      if (r == 0 || saved_errno == 0) return 0;  // the peer closed without saying goodbye
      errno = saved_errno;
      return -1;
    default:
      errno = EPROTO;
      return -1;
  }
}

constexpr size_t kMaxTlsCall = size_t{1} << 30;

}  // namespace

ssize_t ConnectionWrapper::ReadSome(char* buf, size_t len, int64_t wait_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  const ACE_HANDLE h = handle();
  for (;;) {
    if (ssl_) {
      const int r = SSL_read(ssl_stream_->ssl(), buf, static_cast<int>(std::min(len, kMaxTlsCall)));
      bool retry = false;
      const ssize_t outcome = tls_outcome(ssl_stream_->ssl(), r, h, deadline, &retry);
      if (!retry) return outcome;
      continue;
    }
    const ssize_t r = ::recv(h, buf, len, MSG_DONTWAIT);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_ready(h, POLLIN, deadline)) return -1;
  }
}

ssize_t ConnectionWrapper::WriteSome(const char* data, size_t len, int64_t wait_ms,
                                     bool* in_flight) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  const ACE_HANDLE h = handle();
  for (;;) {
    if (ssl_) {
      const int r =
          SSL_write(ssl_stream_->ssl(), data, static_cast<int>(std::min(len, kMaxTlsCall)));
      // Until SSL_write reports the bytes, part of the record may be on the wire already.
      *in_flight = r <= 0;
      bool retry = false;
      const ssize_t outcome = tls_outcome(ssl_stream_->ssl(), r, h, deadline, &retry);
      if (!retry) return outcome;
      continue;
    }
    // MSG_NOSIGNAL: a peer that has gone turns into EPIPE here, never into SIGPIPE for the host.
    const ssize_t r = ::send(h, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_ready(h, POLLOUT, deadline)) return -1;
  }
}

size_t ConnectionWrapper::TakeAhead(char* buf, size_t len) {
  const size_t n = std::min(len, ahead_end_ - ahead_begin_);
  std::memcpy(buf, ahead_.get() + ahead_begin_, n);
  ahead_begin_ += n;
  return n;
}

int ConnectionWrapper::Send(const char* data, unsigned len, unsigned timeout_s) {
  uint64_t any = 0;
  return Transfer(data, len, timeout_s, false, &any);
}

int ConnectionWrapper::SendRequest(const char* data, unsigned len, unsigned timeout_s,
                                   uint64_t* link) {
  return Transfer(data, len, timeout_s, true, link);
}

bool ConnectionWrapper::Sendable(bool request, uint64_t want, uint64_t* number) const {
  const Link now = link();
  *number = now.number;
  if (!request) return connected(now.state);
  if (want == 0) return now.state == LinkState::kOpen;
  return now.number == want && logged_in(now.state);
}

int ConnectionWrapper::Transfer(const char* data, unsigned len, unsigned timeout_s, bool request,
                                uint64_t* want) {
  uint64_t number = 0;
  if (!Sendable(request, *want, &number)) {
    // A link not logged in (yet), or not the request's, is the login's business: a request
    // neither goes out on it nor asks for a relogin.
    if (request) return ERR_LINK_INVALID;
    warning_print("try to send, but stream is invalid, try to relogin");
    MarkBroken();
    return ERR_LINK_INVALID;
  }
  if (len == 0) return ERR_SEND_TIMEOUT;
  // Tried every millisecond, so a sender behind a stuck one gives up after its time-out. The
  // time-out is read on the clock: on a busy machine a millisecond's sleep lasts longer, and a
  // count of tries would outlast the stuck sender, then meet the stream it broke.
  std::unique_lock<platform::RecursiveMutex> guard(send_mutex_, std::defer_lock);
  const Clock::time_point lock_deadline = Clock::now() + std::chrono::seconds(timeout_s);
  while (!guard.try_lock()) {
    if (Clock::now() >= lock_deadline) return ERR_SEND_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Again under the mutex, which a new connect takes before it begins its link.
  uint64_t again = 0;
  if (!Sendable(request, *want, &again) || again != number) return ERR_LINK_INVALID;
  if (request) *want = number;

  // The transfer as a whole takes at most timeout_s seconds, however slowly the peer takes the
  // bytes; on a link fast enough a frame of any size goes out within that time.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_s);
  size_t sent = 0;
  bool in_flight = false;
  while (sent < len) {
    if (!Alive(number)) {
      warning_print("try to send part, but stream is invalid, try to relogin");
      MarkBroken();
      return ERR_LINK_INVALID;
    }
    const int64_t left = ms_until(deadline);
    if (left == 0) break;
    const size_t block = std::min<size_t>(kChunk, len - sent);
    const ssize_t r = WriteSome(data + sent, block, std::min<int64_t>(left, 1000), &in_flight);
    if (r < 0) {
      const int err = errno;
      if (err == ETIME) {
        if (is_trace()) {
          debug_print(
              "stream send err ETIME, bytes_transfered[%d] recv_block[%d]!! system error(%d, %s)",
              0, static_cast<int>(block), err, error_text(err));
        }
        continue;
      }
      error_print(
          "stream send package failed!!! ret[%d], bytes_transfered[%d] recv_block[%d], system "
          "error(%d, %s)\n",
          static_cast<int>(r), 0, static_cast<int>(block), err, error_text(err));
      MarkBroken();
      return ERR_SEND_FAILED;
    }
    if (r == 0) {
      error_print("stream send size=0, recv[%d] total[%d], error!!!", static_cast<int>(sent),
                  static_cast<int>(len));
      MarkBroken();
      return ERR_SEND_FAILED;
    }
    sent += static_cast<size_t>(r);
  }
  if (sent == len) return KVR_SUCCESS;
  // A TLS record that went out in part leaves the stream in mid-record, as a part sent does.
  if (sent == 0 && !in_flight) return ERR_SEND_TIMEOUT;
  error_print("stream send package total time out, recv[%d] total[%d]", static_cast<int>(sent),
              static_cast<int>(len));
  MarkBroken();
  return ERR_LINK_INVALID;
}

ConnectionWrapper::Readiness ConnectionWrapper::WaitReadable(int* poll_result) {
  if (ssl_ && SSL_pending(ssl_stream_->ssl()) > 0) {
    *poll_result = 1;  // decrypted bytes wait inside TLS; the socket itself may stay quiet
    return kReadable;
  }
  const ACE_HANDLE handle = ssl_ ? ssl_stream_->get_handle() : stream_.get_handle();
  pollfd p{handle, POLLIN | POLLPRI, 0};
  const ACE_Time_Value one_second(1);
  const int n = ACE_OS::poll(&p, 1, one_second);
  *poll_result = n;
  if (n < 0) return errno == EINTR ? kNothing : kWaitFailed;
  if (n == 0) return kNothing;
  if ((p.revents & (POLLIN | POLLPRI)) != 0) return kReadable;
  return kErrorOnly;
}

int ConnectionWrapper::ReceiveOnInvalidStream(const char* line) {
  if (link().state != LinkState::kDropped) {
    warning_print("%s", line);
    MarkBroken();
  }
  return ERR_LINK_INVALID;
}

int ConnectionWrapper::Receive(char* buf, unsigned len, unsigned timeout_s, bool use_select) {
  if (timeout_s == 0 || len == 0) return ERR_RECV_TIMEOUT;

  // What an earlier receive read ahead comes first; a frame that arrived whole within a burst
  // needs no system call at all.
  size_t got = 0;
  if (ahead_end_ > ahead_begin_ && stream_valid()) {
    got = TakeAhead(buf, len);
    if (got == len) return KVR_SUCCESS;
  }

  int nselect = 1;
  bool readable = false;
  for (unsigned pass = 0; pass < timeout_s; ++pass) {
    if (!stream_valid()) {
      return ReceiveOnInvalidStream("try to select, but stream is invalid, try to relogin");
    }
    if (!use_select) {
      readable = true;
      break;
    }
    const Readiness ready = WaitReadable(&nselect);
    const int err = errno;
    if (ready == kReadable) {
      readable = true;
      break;
    }
    if (ready == kWaitFailed) {
      if (is_trace())
        debug_print("select failed... ret=%d err(%d, %s)!!!", nselect, err, error_text(err));
      MarkBroken();
      return ERR_RECV_FAILED;
    }
    if (ready == kErrorOnly) {
      if (is_trace()) {
        debug_print("select error fd set... ret=%d err(%d, %s)!!!", nselect, err, error_text(err));
      }
      MarkBroken();
    }
  }
  // Reading takes at most timeout_s / 3 + 1 waits of recv_n_timeout seconds in all, however the
  // bytes trickle in; a frame of any size the length test admits arrives within that time on a
  // link fast enough. Each wait is cut short when the stream is marked invalid.
  const int64_t wait_ms = int64_t{property_seconds(property::kRecvNTimeout)} * 1000;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(wait_ms * (timeout_s / 3 + 1));
  // Nothing readable ends the receive below as a silence, or, when read-ahead bytes were
  // handed over already, as a part read: the stream is then in mid-message.
  for (bool first = true; readable && got < len; first = false) {
    if (!stream_valid()) {
      return ReceiveOnInvalidStream("try to receive, but stream is invalid, try to relogin");
    }
    const int64_t left = ms_until(deadline);
    if (left == 0 && !first) break;  // a zero budget still takes what is there already
    // A short remainder reads whatever the stream holds into the read-ahead buffer; a long one
    // goes straight into the caller's buffer.
    const bool via_ahead = len - got < kAheadSize;
    const size_t block = via_ahead ? kAheadSize : len - got;
    const ssize_t r =
        ReadSome(via_ahead ? ahead_.get() : buf + got, block, std::min(left, wait_ms));
    if (r <= 0 && !stream_valid()) continue;  // ended because the stream was dropped
    if (r < 0) {
      const int err = errno;
      if (err == ETIME) {
        if (is_trace()) {
          warning_print(
              "stream recv err ETIME, total[%d], bytes_transfered[%d] ret[%d] recv_block[%d]!! "
              "system error(%d, %s)",
              static_cast<int>(len), 0, static_cast<int>(r), static_cast<int>(block), err,
              error_text(err));
        }
        if (is_etime_reconnect()) {
          warning_print("stream recv err ETIME, try to relogin");
          MarkBroken();
          return ERR_RECV_FAILED;
        }
        continue;
      }
      error_print(
          "stream recv package failed!!! total[%d], ret[%d], bytes_transfered[%d] ret[%d] "
          "recv_block[%d], nselect(%d),system error(%d, %s)\n",
          static_cast<int>(len), static_cast<int>(r), 0, static_cast<int>(r),
          static_cast<int>(block), nselect, err, error_text(err));
      MarkBroken();
      return ERR_RECV_FAILED;
    }
    if (r == 0) {
      const int err = errno;
      error_print("stream recv size=0, recv[%d] total[%d], system error(%d, %s)!!!",
                  static_cast<int>(got), static_cast<int>(len), err, error_text(err));
      MarkBroken();
      return ERR_RECV_FAILED;
    }
    if (via_ahead) {
      ahead_begin_ = 0;
      ahead_end_ = static_cast<size_t>(r);
      got += TakeAhead(buf + got, len - got);
    } else {
      got += static_cast<size_t>(r);
    }
  }
  if (got == len) return KVR_SUCCESS;
  if (got == 0) return ERR_RECV_TIMEOUT;
  error_print("stream recv package total time out, recv[%d] total[%d]", static_cast<int>(got),
              static_cast<int>(len));
  MarkBroken();
  return ERR_LINK_INVALID;
}

}  // namespace com::zarq::kvr::gateway
