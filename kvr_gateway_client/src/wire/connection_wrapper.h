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

// One client TCP connection, optionally TLS, to the first server of its list that answers.
// It moves bytes, not frames: Send and Receive move exactly the bytes asked for, each within a
// bound in time that holds however slowly the peer takes or gives them. Small receives read
// ahead whatever the stream holds, so a burst of frames costs one system call rather than
// several per frame. A stream found broken is marked invalid and the owner is asked for a
// relogin; marking it invalid also ends a receive pending on another thread at once. Requests
// (SendRequest) go out only on a stream that its owner opened for them once its login was
// answered: never before the login frame, and never on a stream that is not logged in, which
// asks for no relogin either.
//
// Threads: one reader at a time (the login, or the receive thread after it); sends from any
// thread, serialized by the send mutex, which a sender only tries; Start and Close exclude each
// other; marking the stream invalid from any thread, never waiting.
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

  // Marks the stream invalid and connects to the first server that answers: 0, ERR_LOCK_FAILED
  // while a concurrent Start or Close runs, or the result of Connect.
  int Start();
  // 0, ERR_ALL_SERVERS_LOGIN_FAILED when no server could be connected, ERR_SSL_VERIFY when none
  // could and at least one TLS server failed the verification of its certificate or name.
  int Connect();
  void Close();
  void CloseStream();

  // Sends `len` bytes within timeout_s seconds (besides waiting up to as long for a send running
  // on another thread): 0, ERR_SEND_FAILED, ERR_LINK_INVALID or ERR_SEND_TIMEOUT.
  int Send(const char* data, unsigned len, unsigned timeout_s);
  // As Send, for a request: ERR_LINK_INVALID at once, asking for no relogin, unless the stream
  // is open for requests.
  int SendRequest(const char* data, unsigned len, unsigned timeout_s);
  // The stream is logged in: requests may go out on it until it is next marked invalid.
  void OpenForRequests() { open_for_requests_.store(true, std::memory_order_release); }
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

  // Marks the stream invalid; with `no_relogin` false the owner is also asked for a relogin.
  void SetStreamInvalid(bool no_relogin);
  bool stream_valid() const { return stream_valid_.load(std::memory_order_acquire); }
  bool ssl() const { return ssl_; }

 private:
  enum Readiness { kReadable, kNothing, kErrorOnly, kWaitFailed };

  void MarkInvalid();
  void MarkBroken();
  int Transfer(const char* data, unsigned len, unsigned timeout_s, bool request);
  // What a receive that finds the stream invalid returns: ERR_LINK_INVALID, after `line` and a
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
  platform::RecursiveMutex send_mutex_;
  platform::RecursiveMutex stream_mutex_;
  std::atomic<bool> stream_valid_;  // written only under stream_mutex_
  // Cleared by every mark of the stream as invalid; read by requests under the send mutex.
  std::atomic<bool> open_for_requests_{false};
  // Set by a drop that wants no relogin (Close, a new login), cleared by the next connect.
  std::atomic<bool> dropped_on_purpose_{false};
  // Bytes read beyond what a Receive asked for, served first by the next one. Used by the one
  // receiving thread; emptied when a new stream connects.
  std::unique_ptr<char[]> ahead_;
  size_t ahead_begin_ = 0;
  size_t ahead_end_ = 0;
  platform::RecursiveMutex quit_mutex_;
};

}  // namespace com::zarq::kvr::gateway

#endif
