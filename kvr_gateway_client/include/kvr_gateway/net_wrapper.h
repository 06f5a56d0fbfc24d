#ifndef KVR_GATEWAY_NET_WRAPPER_H
#define KVR_GATEWAY_NET_WRAPPER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvr_gateway/export.h"

class ACE_Time_Value;

namespace com::zarq::kvr::vantrel::model {
class MessageHeader;
class MessageBody;
enum EMessageType : int;
}  // namespace com::zarq::kvr::vantrel::model

namespace com::zarq::kvr::gateway {

class MessageHandle;
class SessionOwner;
class VantrelMessage;

namespace detail {
struct SessionState;
struct SessionThread;
}  // namespace detail

// The session with the servers: logs in through a discovery server (TLS when made with `ssl`)
// or straight to data servers (always plain TCP), then keeps the data stream alive with a
// heartbeat thread and reads it on a receive thread, logging in again by itself when the
// stream breaks or falls silent. Every failed login attempt reaches the handler's
// OnLoginFailed exactly once. Operations return 0 or a negative error code (error_code.h).
class KVR_EXPORT NetWrapper {
 public:
  using MessageHeader = vantrel::model::MessageHeader;
  using MessageBody = vantrel::model::MessageBody;

  // The application type of every header and login request.
  static constexpr int APP_TYPE = 101;

  explicit NetWrapper(bool ssl);
  // Closes the session; when a login on another thread holds it, waits for that login to end
  // first, so no thread of the session outlives it. Destroyed from a callback on one of its own
  // threads, that thread ends when the callback returns and is joined then; a later fini_env
  // waits for that.
  virtual ~NetWrapper();
  NetWrapper(const NetWrapper&) = delete;
  NetWrapper& operator=(const NetWrapper&) = delete;

  // Neither is owned; both must outlive the session's use of them.
  void SetClient(SessionOwner* client);
  void SetHandle(MessageHandle* handle);

  // Appends a data server: 0, ERR_INVALID_IP for an empty ip, ERR_INVALID_PORT for a port
  // outside 1..65535.
  int AddServerInfo(const std::string& ip, int port);
  // Appends the main discovery server, then ips[i]:ports[i] for every index both hold. The
  // relogin walks this list; only Close empties it.
  void setBackupDiscoveryService(std::string ip, int port, std::vector<std::string> ips,
                                 std::vector<int> ports);
  // ERR_INVALID_IP for an empty ip, ERR_INVALID_PORT for a port below 1 (a larger port passes here
  // and is refused when the login adds the server), ERR_INVALID_USER for an empty user, else 0.
  int CheckLoginInput(const std::string& ip, int port, const std::string& user,
                      const std::string& password);

  // One discovery login: the discovery exchange, then a token login to a data server.
  int LoginByServiceDiscovery(const std::string& ip, int port, const std::string& user,
                              const std::string& secret, bool is_token);
  // The discovery exchange alone: learns the data servers and the token.
  int GetServerInfoFromServiceDiscovery(const std::string& ip, int port, const std::string& user,
                                        const std::string& secret, bool is_token);
  // One data login with a password or a token, reporting every failure to the handler.
  int Login(const std::string& user, const std::string& password);
  int LoginByToken(const std::string& user, const std::string& token);
  // The data login proper; reports only what the server's reply says.
  int Login(const std::string& user, const std::string& secret, bool is_token);

  // The login exchange on the discovery or the data connection.
  int SendLoginMsgAndWaitReply(const std::string& user, const std::string& secret, bool discovery,
                               bool is_token);
  // A new login request frame in `out` (whatever it held is deleted): 0 or ERR_OUT_OF_MEMORY.
  int PrepareLoginRequestMessage(const std::string& user, const std::string& secret, bool discovery,
                                 bool is_token, VantrelMessage*& out);
  // Reads the first frame that comes back and parses it as the login reply.
  int ReceiveLoginReplyAndParse(int64_t interaction_id, bool discovery, std::string& out);
  // Applies a login reply to the session and reports it: 0, ERR_LOGIN_REFUSED,
  // ERR_INVALID_LOGIN_RESPONSE or ERR_DISCOVERY_FAILED.
  int ParseKvrMsgForLogin(VantrelMessage* reply, bool discovery, std::string& out);

  // Encodes `message` and sends it on the discovery or the data connection. The message stays
  // with the caller. 0, or the code of the codec or of the send.
  int SendKvrMessage(const VantrelMessage* message, unsigned timeout_s, bool discovery);

  // New header and body for an outgoing message, owned by the caller. Callers pass the
  // header's sendingTime as the interaction id, which is unique within the process.
  MessageHeader* CreateMessageHeader(int message_classification);
  MessageBody* CreateMessageBody(vantrel::model::EMessageType type, int64_t interaction_id);
  // "<sender id>_<now in ms>" and "<sender id>_<n>".
  std::string CreateMessageIdFromSenderId();
  std::string CreateMessageIdFromSenderId(uint64_t n);

  // Sends one heartbeat request on the data connection.
  int SendHeartbeat();

  // The relogin flag. Setting it only tries the session's mutexes, so a request made while a
  // login or relogin runs is dropped (that login settles the flag itself).
  void set_need_relogin(bool on);
  bool need_relogin() const;

  // Stops the receive thread alone.
  void CloseMessageThread();
  // Stops both threads, closes the data connection and forgets the login data (the data
  // servers and the token stay). Gives up, leaving the session running, while a login or
  // relogin on another thread holds the session. Safe on the session's own threads (from a
  // handler callback): a thread is never joined by itself.
  void Close();
  // Close that does not give up: a login or relogin on another thread is asked to end at once
  // (a pending receive is cut short) and is waited for, so the session is closed when it
  // returns. A login or relogin ended this way reports nothing to the handler and returns
  // ERR_CLIENT_QUITTING. On one of the session's own threads (from a handler callback) it never
  // waits, since whoever holds the session may be joining that very thread: the session is then
  // closed by its holder as soon as that lets go of it.
  void CloseWaiting();
  // Forgets the discovery servers, user, secret and trace id, and clears the relogin flag.
  void Clear();

  bool quit() const;
  void set_quit(bool quit);
  bool message_thread_quit() const;
  void set_message_thread_quit(bool quit);
  // When the last frame of any kind arrived on the data connection.
  ACE_Time_Value last_heartbeat_time_from_server() const;
  void set_last_heartbeat_time_from_server(const ACE_Time_Value& time);
  bool heartbeat_thread_start() const;
  bool message_thread_start() const;
  bool use_discovery_service() const;
  bool using_ssl() const;

 private:
  // Starts whichever of the two threads is not running.
  int StartThreads();
  void RunHeartbeat(detail::SessionThread& self);
  void RunReceive(detail::SessionThread& self);
  int Relogin(detail::SessionThread& self);

  // Reads one frame into `buf` (the receive buffer, MAX_LENGTH bytes) and its length into
  // `len`.
  int RecvKvrMsg(int& len, char*& buf, unsigned timeout_s, bool discovery);
  // The login data a relogin uses, copied under the field lock.
  void LoginData(std::string* user, std::string* secret, bool* is_token, std::string* token);
  // A data login started while the session runs stops the receive thread first, so the
  // receive buffer has one reader. The heartbeat thread goes on: its relogin gives way while
  // the login holds the session, and takes over when that login fails.
  void StopReceiveForLogin();
  // Asks whatever holds the session to let go at once: both threads are told to end, a login
  // or relogin to stop at its next step, and pending receives are cut short.
  void BeginClose();
  // Whether a Close ended the login that started when the session's close count was `closes`.
  bool EndedByClose(uint64_t closes) const;
  // The buffer of the discovery reply, made on first use; null when it cannot be made.
  char* DiscoveryBuffer();
  // Sleeps up to `ms` in short steps, returning early (false) once `self`, or the session
  // when `self` is null, must stop.
  bool SleepUnlessStopped(int ms, const detail::SessionThread* self) const;
  bool Stopping(const detail::SessionThread* self) const;
  void ReportLoginFailed(int code, const std::string& text);
  // Reports a failed login unless the handler has heard of it already; the code's text.
  std::string ReportUnreported(int code);
  void ReportLoginSuccess();

  void CheckNoData(int gap_ms);
  void LogTraffic(const ACE_Time_Value& now, int size, int gap_ms);

  std::unique_ptr<detail::SessionState> state_;
};

}  // namespace com::zarq::kvr::gateway

#endif
