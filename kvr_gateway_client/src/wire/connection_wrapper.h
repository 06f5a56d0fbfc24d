#ifndef KVR_WIRE_CONNECTION_WRAPPER_H
#define KVR_WIRE_CONNECTION_WRAPPER_H

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/SOCK_Stream.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/recursive_mutex.h"
#include "wire/relogin_requester.h"

class ACE_Addr;
class ACE_SSL_SOCK_Stream;

namespace com::zarq::kvr::gateway {

class TlsTrust;

// One client TCP connection, optionally TLS, to the first server of its list that answers.
// It moves bytes, not frames: Send and Receive move exactly the bytes asked for, each within a
// bound in time that holds however slowly the peer takes or gives them. Small receives read
// ahead whatever the stream holds, so a burst of frames costs one system call rather than
// several per frame.
//
// Each connect begins a link of its own, numbered from 1; the link's state says what the stream
// is good for (see LinkState). A stream found broken goes down and the owner is asked for a
// relogin; one put down on purpose (a Close, a new login) asks for none, ends a connect or a
// receive under way on another thread at once, and ends the next connect too until the owner
// lifts it (Reopen): so a drop is never lost to a connect that begins its link just after it.
// Requests (SendRequest) go out only on a link that its owner opened for them once its login was
// answered and its replay sent, or on the one link they name once it is logged in: never before
// the login frame, never on a link that is not logged in (asking for no relogin either), and
// never on a link other than the one a request belongs to.
//
// Threads: one reader at a time (the login, or the receive thread after it); sends from any
// thread, serialized by the send mutex, which a sender only tries; Start and Close exclude each
// other; the link's state is read and put down from any thread, never waiting.
class ConnectionWrapper {
 public:
  // `owner` may be null (nobody to ask for a relogin); it must outlive the connection.
  ConnectionWrapper(ReloginRequester* owner, bool ssl);
  virtual ~ConnectionWrapper();
  ConnectionWrapper(const ConnectionWrapper&) = delete;
  ConnectionWrapper& operator=(const ConnectionWrapper&) = delete;

  // 0, ERR_INVALID_IP for an empty ip, ERR_INVALID_PORT for a port outside 1..65535.
  int AddServerInfo(const std::string& ip, int port);
  void ClearServerInfos();
  // The CA certificates the next connects of a TLS connection verify the server against (null:
  // those load_trusted_ca_folder loaded last); set by the thread that starts it.
  void UseTrust(std::shared_ptr<const TlsTrust> trust) { trust_ = std::move(trust); }

  // What a link is good for.
  enum class LinkState : uint8_t {
    kDown,        // broken (the owner was asked for a relogin), or never connected
    kDropped,     // put down on purpose: asks for no relogin; ends a connect under way
    kConnecting,  // a connect is under way
    kConnected,   // connected: only the login's frames go out
    kLoggedIn,    // logged in: frames that name the link go out too (a replay's, heartbeats)
    kOpen,        // open for requests: any request goes out too
  };
  struct Link {
    uint64_t number;
    LinkState state;
  };

  // Puts the stream down and connects to the first server that answers: 0, ERR_LOCK_FAILED
  // while a concurrent Start or Close runs, or the result of Connect.
  int Start();
  // Begins a new link and connects it: 0, ERR_ALL_SERVERS_LOGIN_FAILED when no server could be
  // connected (also when the link was put down on purpose before or meanwhile), ERR_SSL_VERIFY
  // when none could and at least one TLS server failed the verification of its certificate or
  // name.
  int Connect();
  // Puts the stream down on purpose and closes it.
  void Close();
  // Lifts a drop, so that the next connect may begin: the link is down from now on, and a drop
  // that comes after this still ends that connect, begun or not.
  void Reopen();
  void CloseStream();

  // Sends `len` bytes within timeout_s seconds (besides waiting up to as long for a send running
  // on another thread) on a connected stream: 0, ERR_SEND_FAILED, ERR_LINK_INVALID or
  // ERR_SEND_TIMEOUT.
  int Send(const char* data, unsigned len, unsigned timeout_s);
  // As Send, for a request: on the open link when *link is 0, else on link *link once it is
  // logged in; ERR_LINK_INVALID at once otherwise, asking for no relogin. *link is set to the
  // link the request went out on.
  int SendRequest(const char* data, unsigned len, unsigned timeout_s, uint64_t* link);

  Link link() const;
  // The number of the link when it is logged in (or open), else 0.
  uint64_t logged_in_link() const;
  // The number of the link when it is open for requests, else 0.
  uint64_t open_link() const;
  // Link `link` is logged in: frames that name it may go out on it until it goes down. False
  // when it is no longer the stream, or no longer connected.
  bool LoggedIn(uint64_t link);
  // Link `link`, logged in, is open for every request until it goes down. False when it is no
  // longer the stream, or no longer logged in.
  bool OpenForRequests(uint64_t link);
  // Whether link `link` is still the stream, and connected (or further).
  bool Alive(uint64_t link) const;
  // The latest link that broke once it was logged in (0: none): its peer closed it or fell
  // silent, a transfer on it failed, or its owner found it broken. Not one dropped on purpose,
  // one whose connect failed, nor one that broke before its login was answered.
  uint64_t lost_link() const { return lost_.load(); }
  // Receives exactly `len` bytes into `buf`: 0, ERR_RECV_FAILED, ERR_LINK_INVALID or
  // ERR_RECV_TIMEOUT. With `use_select` it first waits up to timeout_s seconds for the stream to
  // become readable; reading then takes at most (timeout_s / 3 + 1) times recv_n_timeout seconds,
  // whatever the frame's size.
  int Receive(char* buf, unsigned len, unsigned timeout_s, bool use_select);

  // The bytes read ahead, which the next Receive hands over first (receiving thread only).
  size_t Ahead(const char** data) const {
    *data = ahead_.get() + ahead_begin_;
    return ahead_end_ - ahead_begin_;
  }

  // Puts the stream down: on purpose with `no_relogin`, else as broken (the owner is asked for a
  // relogin).
  void SetStreamInvalid(bool no_relogin);
  // Puts link `link` down as broken, as SetStreamInvalid(false) does, unless the stream is another
  // link by now.
  void Break(uint64_t link);
  // Whether the stream is connected (or further).
  bool stream_valid() const;
  bool ssl() const { return ssl_; }

 private:
  enum Readiness { kReadable, kNothing, kErrorOnly, kWaitFailed };

  // Moves the link (only link `only`, when not 0) to `state` (kDown or kDropped) unless it is
  // down already; a drop wins over a break, and a break leaves a link being connected alone. A
  // logged-in link that breaks is the latest lost one. Also ends a receive waiting on another
  // thread on that link's socket. Whether nobody is to be asked for a relogin: the link was put
  // down on purpose by now, its connect is under way, or it is not link `only`.
  bool PutDown(LinkState state, uint64_t only = 0);
  // Puts the link (only link `only`, when not 0) down as broken and asks the owner for a
  // relogin, unless it was dropped.
  void MarkBroken(uint64_t only = 0);
  // `request` with `want` a link number (0: the open one) or no request (any connected link).
  int Transfer(const char* data, unsigned len, unsigned timeout_s, bool request, uint64_t* want);
  // Whether a transfer may go out on the link as it is now; *number gets its number.
  bool Sendable(bool request, uint64_t want, uint64_t* number) const;
  // What a receive that finds the stream down returns: ERR_LINK_INVALID, after `line` and a
  // relogin request unless the stream was dropped on purpose (SetStreamInvalid with `no_relogin`).
  int ReceiveOnInvalidStream(const char* line);
  // Runs one connect attempt without a local address, or, with the local port range on, one
  // per port of the range until one succeeds. 0 on success; -1 (errno set) when no attempt
  // succeeded; any other result of an attempt ends the tries at once and is returned.
  int ConnectFromLocalPorts(const std::function<int(const ACE_Addr&)>& attempt);
  Readiness WaitReadable(int* poll_result);
  ACE_HANDLE handle() const;
  // One read of whatever the stream holds, up to `len` bytes, waiting at most `wait_ms` in
  // all (-1 with ETIME when nothing came): the wait does not start again with each byte.
  ssize_t ReadSome(char* buf, size_t len, int64_t wait_ms);
  // One write of up to `len` bytes, waiting at most `wait_ms` in all for the peer to take them
  // (-1 with ETIME when it took none). On a TLS stream `in_flight` is set while a record has
  // gone out in part: the next call must offer the same bytes again.
  ssize_t WriteSome(const char* data, size_t len, int64_t wait_ms, bool* in_flight);
  // Moves up to `len` read-ahead bytes into `buf`; returns how many.
  size_t TakeAhead(char* buf, size_t len);

  ReloginRequester* owner_;
  const bool ssl_;
  std::vector<std::string> server_ips_;
  std::vector<int> server_ports_;
  ACE_SOCK_Stream stream_;
  // Only a TLS connection has one; each connect starts it with a fresh socket and session.
  std::unique_ptr<ACE_SSL_SOCK_Stream> ssl_stream_;
  std::shared_ptr<const TlsTrust> trust_;
  platform::RecursiveMutex send_mutex_;
  platform::RecursiveMutex stream_mutex_;
  // The link: its number and its state in one word (number << 8 | state), so that a request, a
  // wait and a reader each see one link as it was, never a number with another link's state.
  std::atomic<uint64_t> link_{0};
  std::atomic<uint64_t> lost_{0};  // lost_link()
  // Bytes read beyond what a Receive asked for, served first by the next one. Used by the one
  // receiving thread; emptied when a new stream connects.
  std::unique_ptr<char[]> ahead_;
  size_t ahead_begin_ = 0;
  size_t ahead_end_ = 0;
  platform::RecursiveMutex quit_mutex_;
};

}  // namespace com::zarq::kvr::gateway

#endif
