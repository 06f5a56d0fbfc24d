#ifndef KVR_GATEWAY_NET_WRAPPER_H
#define KVR_GATEWAY_NET_WRAPPER_H

#include <cstddef>
#include <cstdint>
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
class LoginRun;
class SessionAccess;
struct DataLoginPlan;
struct Discovered;
struct HeartbeatPace;
struct LoginFailure;
struct LoginTries;
struct SessionState;
struct SessionThread;
}  // namespace detail

// The session with the servers: logs in through a discovery server (TLS when made with `ssl`,
// verified against what load_trusted_ca_folder loaded last when the host made the session, or
// against its client's own CA folder) or straight to data servers (always plain TCP), then keeps
// the data stream alive with a heartbeat thread and reads it on a receive thread, logging in again
// by itself when the stream breaks or falls silent. Every failed login attempt reaches the
// handler's OnLoginFailed exactly once (a client's login that finds that relogin holding the
// session makes no attempt then: the relogin reports). Operations return 0 or a negative error
// code (error_code.h).
//
// Threads: every operation from any thread; the handler is called on the logging-in thread and
// on the heartbeat thread, never under a lock of the session's: a login decides its outcome
// under them and reports it once it has let go (not at all when a Close overtook it). One login
// runs at a time, its replay of the saved subscriptions included: a login (or a relogin
// attempt) begun meanwhile is refused at once with ERR_LOCK_FAILED. Every public call below is
// one operation of the session, which its end waits for and refuses once it has begun (an int
// result is then ERR_CLIENT_QUITTING, or ERR_START_HANDLE_THREAD in a forked child; any other
// result is empty, zero or false), but using_ssl. Not to be destroyed inside its own callbacks
// (see the destructor).
class KVR_EXPORT NetWrapper {
 public:
  using MessageHeader = vantrel::model::MessageHeader;
  using MessageBody = vantrel::model::MessageBody;

  // The application type of every header and login request.
  static constexpr int APP_TYPE = 101;

  explicit NetWrapper(bool ssl);
  // Refuses every later operation, closes the session, then waits for every operation under way
  // on another thread to return (a Close among them ends with this one's), callbacks included,
  // and for its threads to end, so that none outlives it. So it waits for callbacks: a host holds
  // no lock across it that its handler takes. It waits so on every thread it does not wait for,
  // inside another client's or session's callback and on a thread of the library's too. Inside
  // one of this session's own callbacks (its logins' on the calling thread, its relogin's on its
  // heartbeat thread) or on one of its threads, it would wait for the calling thread itself: the
  // process is stopped there with an error line that names the misuse, as a failed assertion
  // stops it. Except in an exit called inside that callback, which destroys a session held in
  // static storage: the end then waits for nothing and frees nothing of it, and its threads go on
  // with it until the process ends.
  virtual ~NetWrapper();
  // The session's storage. It is not freed on a thread that called exit inside a callback, where
  // the end may have left the session in place for its threads (see the destructor).
  static void* operator new(std::size_t size);
  static void operator delete(void* session) noexcept;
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

  // The login exchange on the discovery or the data connection. Like ReceiveLoginReplyAndParse,
  // a step of a login on the network: ERR_LOCK_FAILED at once while another login's step or a
  // Close's end of the connection holds the session; and on the data connection only while the
  // session is not logged in (its receive thread reads that connection then).
  int SendLoginMsgAndWaitReply(const std::string& user, const std::string& secret, bool discovery,
                               bool is_token);
  // A new login request frame in `out`, whose earlier frame is deleted: 0 or ERR_OUT_OF_MEMORY.
  // Refused (the session's end has begun), it leaves `out` as it was.
  int PrepareLoginRequestMessage(const std::string& user, const std::string& secret, bool discovery,
                                 bool is_token, VantrelMessage*& out);
  // Reads the first frame that comes back and parses it as the login reply; see
  // SendLoginMsgAndWaitReply.
  int ReceiveLoginReplyAndParse(int64_t interaction_id, bool discovery, std::string& out);
  // Applies a login reply to the session and reports a failure (a data login's success is
  // reported once its session runs): 0, ERR_LOGIN_REFUSED,
  // ERR_INVALID_LOGIN_RESPONSE or ERR_DISCOVERY_FAILED.
  int ParseKvrMsgForLogin(VantrelMessage* reply, bool discovery, std::string& out);

  // Encodes `message` and sends it on the discovery or the data connection. The message stays
  // with the caller. 0, or the code of the codec or of the send. On the data connection it goes
  // out only once a login has been answered there and its replay is done (never before the
  // login's frame, nor between the replay's frames): ERR_LINK_INVALID at once otherwise, without
  // asking for a relogin.
  int SendKvrMessage(const VantrelMessage* message, unsigned timeout_s, bool discovery);

  // New header and body for an outgoing message, owned by the caller. Callers pass the
  // header's sendingTime as the interaction id, which is unique within the process.
  MessageHeader* CreateMessageHeader(int message_classification);
  MessageBody* CreateMessageBody(vantrel::model::EMessageType type, int64_t interaction_id);
  // "<sender id>_<now in ms>" and "<sender id>_<n>".
  std::string CreateMessageIdFromSenderId();
  std::string CreateMessageIdFromSenderId(uint64_t n);

  // Sends one heartbeat request on the data connection, once its login was answered (during
  // the replay too).
  int SendHeartbeat();

  // The relogin flag, which the heartbeat thread acts on. A login sets it at its start and clears
  // it when it succeeds.
  void set_need_relogin(bool on);
  bool need_relogin() const;

  // Stops the receive thread alone; the data stream, which nobody reads then, is put down on
  // purpose (the heartbeat thread logs in again).
  void CloseMessageThread();
  // Stops both threads, closes the data connection and forgets the login data (the data
  // servers and the token stay). A login or relogin under way on another thread is ended at
  // its next step (a pending receive, a connect or a TLS handshake is cut short): it reports
  // nothing to the handler, returns ERR_CLIENT_QUITTING and starts no thread. The calling thread
  // waits for that login's step on the network to end (never for a callback), and joins the
  // heartbeat thread, so it waits for that thread's callback under way: a host holds no lock
  // across it that its handler takes. When the calling thread may not wait for it (it is inside
  // a callback), the heartbeat thread ends once its callback returns. Beside the session's end
  // on another thread, it returns once that end's Close is done.
  void Close();
  // Forgets the discovery servers, user, secret and trace id, and clears the relogin flag.
  void Clear();

  // When the last frame of any kind arrived on the data connection.
  ACE_Time_Value last_heartbeat_time_from_server() const;
  void set_last_heartbeat_time_from_server(const ACE_Time_Value& time);
  bool heartbeat_thread_start() const;
  bool message_thread_start() const;
  bool use_discovery_service() const;
  // Whether the session was made with TLS; no operation, so a session being ended answers as it
  // was made.
  bool using_ssl() const;

 private:
  // The logins as the public operations above, for work begun in `run` of the session's life:
  // a Close since then ends them. Each is one login run (login_run.h), an attempt of a client's
  // login's `tries` when given.
  int DiscoveryLogin(uint64_t run, const std::string& ip, int port, const std::string& user,
                     const std::string& secret, bool is_token, detail::LoginTries* tries);
  // A data login that reports every failure, with a password or a token.
  int ReportedLogin(uint64_t run, const std::string& user, const std::string& secret, bool is_token,
                    detail::LoginTries* tries);
  // The parts of a run, in `login` (which did not begin when another run is under way: that is
  // reported). A discovery login.
  int DiscoveryRun(uint64_t run, detail::LoginRun& login, const std::string& ip, int port,
                   const std::string& user, const std::string& secret, bool is_token);
  // A data login that reports every failure, as `plan` says (login_as.h).
  int ReportedDataLogin(uint64_t run, detail::LoginRun& login, const std::string& user,
                        const std::string& secret, bool is_token,
                        const detail::DataLoginPlan& plan);
  // The discovery exchange, under the session's mutex: what the server answered goes to
  // `found`, and nothing of the session changes.
  int DiscoveryExchange(uint64_t run, const std::string& ip, int port, const std::string& user,
                        const std::string& secret, bool is_token, detail::LoginFailure* failure,
                        detail::Discovered* found);
  // A data login: connects and logs in, reports the success, then replays the saved
  // subscriptions on the new link and opens it for requests.
  int DataLogin(uint64_t run, const std::string& user, const std::string& secret, bool is_token,
                const detail::DataLoginPlan& plan, detail::LoginFailure* failure);
  // A data login's steps on the network, under the session's mutex: connects, logs in (the
  // session keeps its login data then) and starts the threads; *link is the link it logged in.
  int ConnectAndLogIn(uint64_t run, const std::string& user, const std::string& secret,
                      bool is_token, const detail::DataLoginPlan& plan,
                      detail::LoginFailure* failure, uint64_t* link);
  // The end of a data login's run on its logged-in link `link`: the replay, then the link opens
  // for requests. A link whose replay could not be sent whole is put down as broken, so that
  // the session logs in again. 0 (also when the server refused a replayed frame), or the
  // replay's code.
  int ReplayAndOpen(uint64_t link);
  // From a callback of a login run on the calling thread (its OnLoginSuccess), before the run
  // has replayed its link: that replay, so that whatever the callback sends comes after it.
  void ReplayForRunHere();
  // The heartbeat thread's upkeep, on each pass and between the slices of its relogin's waits:
  // a heartbeat once one is due, and the server's silence judged.
  void KeepUp(detail::HeartbeatPace& pace);
  // The login exchange, its reply and the reply's parse, handing back what failed, and what a
  // discovery server answered in `found`.
  int Exchange(const std::string& user, const std::string& secret, bool discovery, bool is_token,
               detail::LoginFailure* failure, detail::Discovered* found);
  int ReceiveReply(bool discovery, detail::LoginFailure* failure, detail::Discovered* found);
  int ParseReply(VantrelMessage* reply, bool discovery, detail::LoginFailure* failure,
                 detail::Discovered* found);
  // Starts whichever of the two threads is not running, the receive thread for `link`, unless
  // the session's life left `run` (ERR_CLIENT_QUITTING).
  int StartThreads(uint64_t run, uint64_t link);
  void RunHeartbeat(detail::SessionThread& self);
  void RunReceive(detail::SessionThread& self);
  // Logs the session in again after its stream broke, then reports OnReconnect or
  // OnNoConnections: ERR_LOCK_FAILED when it gave way to a login on another thread.
  int Relogin(detail::SessionThread& self);
  // The relogin's logins, with the token, then through the discovery servers.
  int ReloginAttempts(detail::SessionThread& self);

  // The bodies of Close, Clear, AddServerInfo, PrepareLoginRequestMessage, CreateMessageHeader
  // and SendHeartbeat for the session's own work (its threads, its logins, its client), which is
  // no operation of the host's.
  void CloseSession();
  void ForgetLogin();
  int AddDataServer(const std::string& ip, int port);
  int NewLoginRequest(const std::string& user, const std::string& secret, bool discovery,
                      bool is_token, VantrelMessage*& out);
  MessageHeader* NewHeader(int message_classification) const;
  int Heartbeat();

  // Reads one frame into `buf` (the receive buffer, MAX_LENGTH bytes) and its length into
  // `len`.
  int RecvKvrMsg(int& len, char*& buf, unsigned timeout_s, bool discovery);
  // The login data a relogin uses, copied under the field lock.
  void LoginData(std::string* user, std::string* secret, bool* is_token, std::string* token);
  // A data login started while the session runs stops the receive thread first, so the
  // receive buffer has one reader. The heartbeat thread goes on: its relogin gives way to a
  // login run under way, and takes over when that login fails.
  void StopReceiveForLogin();
  // Whether the session's life left `run`: a Close began since.
  bool Overtaken(uint64_t run) const;
  // The buffer a login reads its reply into (the discovery reply's, or the data connection's),
  // made on first use after a Close; null when it cannot be made. Under the session's mutex.
  char* LoginBuffer(bool discovery);
  // Sleeps up to `ms`, returning early (false) once the work of `run` must stop: a Close began
  // since.
  bool SleepUnlessStopped(int ms, uint64_t run) const;
  // Reports a failed login of `run` to the handler, unless a Close overtook it or it is the end
  // that a Close asked for: what its reply said, else `code` with its text. The code's text.
  std::string ReportFailure(uint64_t run, int code, const detail::LoginFailure& failure);
  void ReportLoginFailed(int code, const std::string& text);
  void ReportLoginSuccess();

  void CheckNoData(int gap_ms);
  void LogTraffic(const ACE_Time_Value& now, int size, int gap_ms);

  friend class detail::SessionAccess;
  // Owned. A plain pointer, which keeps its value once the session has ended: an end that left the
  // session in place leaves it to the threads that still run the session's code.
  detail::SessionState* const state_;
};

}  // namespace com::zarq::kvr::gateway

#endif
