#ifndef KVR_SESSION_NET_SESSION_H
#define KVR_SESSION_NET_SESSION_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvr_gateway/net_wrapper.h"

class ACE_Time_Value;

namespace com::zarq::kvr::gateway {

class MessageHandle;
class TlsTrust;
class SessionOwner;
class VantrelMessage;

namespace detail {

class LoginRun;
struct DataLoginPlan;
struct Discovered;
struct HeartbeatPace;
struct LoginAs;
struct LoginFailure;
struct LoginTries;
struct ReloginTries;
struct ServerList;
struct SessionState;
struct SessionThread;

// The session's work: its state, and everything its operations, its threads and its logins run
// on it. NetWrapper's operations are these (see net_wrapper.h for what each does); the rest are
// the session's own work. Held by its NetWrapper from its making until its end, by each of its
// threads while it runs, and by each operation of the host's under way (SessionHold): the last
// holder to let go frees it, on whatever thread that is, so nothing that runs on the session
// reads the NetWrapper, whose storage is the host's.
//
// Threads: as NetWrapper; any thread holds and lets go.
class NetSession {
 public:
  using MessageHeader = NetWrapper::MessageHeader;
  using MessageBody = NetWrapper::MessageBody;
  static constexpr int APP_TYPE = NetWrapper::APP_TYPE;

  explicit NetSession(bool ssl);
  ~NetSession();
  NetSession(const NetSession&) = delete;
  NetSession& operator=(const NetSession&) = delete;

  // The session's end (~NetWrapper): no operation enters from now on, the session is closed, and
  // its NetWrapper lets go of it. Before that it waits for every operation under way and for its
  // threads, callbacks included, unless the calling thread is inside one of its callbacks or is
  // one of its threads, which it would wait for: there it waits, as a Close from a callback, only
  // for the session's callbacks under way on other threads (but on a thread that began an end of
  // the session since: SessionCallbacks), and the threads and operations still holding the
  // session finish its end.
  void End();
  // A holder more, or one less (the last one frees the session).
  void Hold();
  void Release();

  void SetClient(SessionOwner* client);
  void SetHandle(MessageHandle* handle);
  int AddServerInfo(const std::string& ip, int port);
  void setBackupDiscoveryService(std::string ip, int port, std::vector<std::string> ips,
                                 std::vector<int> ports);
  int CheckLoginInput(const std::string& ip, int port, const std::string& user,
                      const std::string& password);
  int LoginByServiceDiscovery(const std::string& ip, int port, const std::string& user,
                              const std::string& secret, bool is_token);
  int GetServerInfoFromServiceDiscovery(const std::string& ip, int port, const std::string& user,
                                        const std::string& secret, bool is_token);
  int Login(const std::string& user, const std::string& password);
  int LoginByToken(const std::string& user, const std::string& token);
  int Login(const std::string& user, const std::string& secret, bool is_token);
  int SendLoginMsgAndWaitReply(const std::string& user, const std::string& secret, bool discovery,
                               bool is_token);
  int PrepareLoginRequestMessage(const std::string& user, const std::string& secret, bool discovery,
                                 bool is_token, VantrelMessage*& out);
  int ReceiveLoginReplyAndParse(int64_t interaction_id, bool discovery, std::string& out);
  int ParseKvrMsgForLogin(VantrelMessage* reply, bool discovery, std::string& out);
  int SendKvrMessage(const VantrelMessage* message, unsigned timeout_s, bool discovery);
  MessageHeader* CreateMessageHeader(int message_classification);
  MessageBody* CreateMessageBody(vantrel::model::EMessageType type, int64_t interaction_id);
  std::string CreateMessageIdFromSenderId();
  std::string CreateMessageIdFromSenderId(uint64_t n);
  int SendHeartbeat();
  void set_need_relogin(bool on);
  bool need_relogin() const;
  void CloseMessageThread();
  void Close();
  void Clear();
  ACE_Time_Value last_heartbeat_time_from_server() const;
  void set_last_heartbeat_time_from_server(const ACE_Time_Value& time);
  bool heartbeat_thread_start() const;
  bool message_thread_start() const;
  bool use_discovery_service() const;
  bool using_ssl() const;

  // A new header of `message_classification` for a frame of the session (make_request_frame).
  MessageHeader* NewHeader(int message_classification) const;

 private:
  // The logins as the public operations above, for work begun in `run` of the session's life:
  // a Close since then ends them. Each is one login run (login_run.h), an attempt of a client's
  // login's `tries` when given.
  int DiscoveryLogin(uint64_t run, const std::string& ip, int port, const std::string& user,
                     const std::string& secret, bool is_token, detail::LoginTries* tries);
  // A data login that reports every failure, with a password or a token.
  int ReportedLogin(uint64_t run, const std::string& user, const std::string& secret, bool is_token,
                    detail::LoginTries* tries);
  // From a callback of a login run on the calling thread (its OnLoginSuccess), before the run
  // has replayed its link: that replay, so that whatever the callback sends comes after it.
  void ReplayForRunHere();
  // The heartbeat thread's upkeep, on each pass and between the slices of its relogin's waits:
  // a heartbeat once one is due, and the server's silence judged.
  void KeepUp(detail::HeartbeatPace& pace);
  // The bodies of Close, Clear, AddServerInfo, PrepareLoginRequestMessage, CreateMessageHeader
  // and SendHeartbeat for the session's own work (its threads, its logins, its client), which is
  // no operation of the host's.
  void CloseSession();
  void ForgetLogin();
  int AddDataServer(const std::string& ip, int port);
  int NewLoginRequest(const std::string& user, const std::string& secret, bool discovery,
                      bool is_token, VantrelMessage*& out);
  int Heartbeat();

  // The parts of a run, in `login` (which did not begin when another run is under way: that is
  // reported). A discovery login, which registers the discovery servers `registers` for the
  // relogin once it succeeded.
  // Its discovery server is verified against `trust` (null: those load_trusted_ca_folder loaded
  // last), which the session trusts from then on once the login succeeded.
  int DiscoveryRun(uint64_t run, detail::LoginRun& login, const std::string& ip, int port,
                   const std::string& user, const std::string& secret, bool is_token,
                   const detail::ServerList& registers,
                   const std::shared_ptr<const TlsTrust>& trust);
  // A data login that reports every failure, as `plan` says (login_as.h).
  int ReportedDataLogin(uint64_t run, detail::LoginRun& login, const std::string& user,
                        const std::string& secret, bool is_token,
                        const detail::DataLoginPlan& plan);
  // The discovery exchange, under the session's mutex: what the server answered goes to
  // `found`, and nothing of the session changes.
  int DiscoveryExchange(uint64_t run, const std::string& ip, int port, const std::string& user,
                        const std::string& secret, bool is_token,
                        const std::shared_ptr<const TlsTrust>& trust, detail::LoginFailure* failure,
                        detail::Discovered* found);
  // A data login in `login`: connects and logs in, reports the success, then replays the saved
  // subscriptions on the new link and opens it for requests. One that fails with nothing to log in
  // as puts its link down before the failure is reported: under the session's mutex when the
  // failure was decided there (PutDownUnused), else where the mutex is free (LetGoOfLink).
  int DataLogin(uint64_t run, detail::LoginRun& login, const std::string& user,
                const std::string& secret, bool is_token, const detail::DataLoginPlan& plan,
                detail::LoginFailure* failure);
  // Link `link` of the data connection, which no login nor relogin will use (its login failed, or
  // it was lost, with nothing to log in as), goes down as a Close puts it down: its receive
  // thread ends and its socket is closed. Not once a login connected another link (which it does
  // only under the session's mutex), nor while the session has a record to log in again as, nor
  // when a link is open for requests (a Clear kept it). Under the session's mutex.
  void PutDownUnused(uint64_t link);
  // The same where the session's mutex is free: only tried, since a Close's end of the connection
  // (which closes it) or a host's exchange may hold it; the heartbeat thread's next pass, which
  // lets go of a link no login will use (after_loss), tries again.
  void LetGoOfLink(uint64_t link);
  // A data login's steps on the network, under the session's mutex: connects, logs in (the run
  // keeps the link the server accepted, and the plan) and starts the threads.
  int ConnectAndLogIn(uint64_t run, detail::LoginRun& login, const std::string& user,
                      const std::string& secret, bool is_token, const detail::DataLoginPlan& plan,
                      detail::LoginFailure* failure);
  // The end of a data login's run on its logged-in link: the replay, then the link opens for
  // requests, and the login is the session's record (LoginRun::Open). A link whose replay could
  // not be sent whole is put down as broken. 0 exactly when the run opened its link (also when the
  // server refused a replayed frame); else the replay's code, or ERR_LINK_INVALID for a link lost
  // before it opened.
  int ReplayAndOpen(detail::LoginRun& login);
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
  // Logs the session in again after its stream broke, as the session's record says (`tries`, read
  // as the sequence began), then reports OnReconnect or OnNoConnections: ERR_LOCK_FAILED when it
  // gave way to a login on another thread, or to one that wrote the record since (ReloginTries).
  int Relogin(detail::SessionThread& self, detail::ReloginTries& tries);
  // The relogin's logins, with the token, then through the discovery servers.
  int ReloginAttempts(detail::SessionThread& self, detail::ReloginTries& tries);
  // A stream lost with nothing to log in as (no login of the session succeeded since it was made,
  // closed or cleared): no relogin runs, and the host hears of it, once for each link lost
  // (detail::after_loss).
  void ReportNothingToRelogin(detail::SessionThread& self);

  // Reads one frame into `buf` (the receive buffer, MAX_LENGTH bytes) and its length into
  // `len`.
  int RecvKvrMsg(int& len, char*& buf, unsigned timeout_s, bool discovery);
  // A data login started while the session runs stops the receive thread first, so the
  // receive buffer has one reader. The heartbeat thread goes on: its relogin gives way to a
  // login run under way, and takes over when that login fails.
  void StopReceiveForLogin();
  // Whether the session's life left `run`: a Close began since.
  bool Overtaken(uint64_t run) const;
  // The buffer a login reads its reply into (the discovery reply's, or the data connection's),
  // made on first use after a Close; null when it cannot be made. Under the session's mutex.
  char* LoginBuffer(bool discovery);
  // What the session's discovery logins trust now (SessionState::trust).
  std::shared_ptr<const TlsTrust> Trust() const;
  // Sleeps up to `ms`, returning early (false) once the work of `run` must stop: a Close began
  // since.
  bool SleepUnlessStopped(int ms, uint64_t run) const;
  // Reports a failed login of `run` to the handler, unless a Close overtook it or it is the end
  // that a Close asked for: what its reply said, else `code` with its text. The code's text.
  std::string ReportFailure(uint64_t run, int code, const detail::LoginFailure& failure);
  // The login callbacks of work begun in `run` (call_handler).
  void ReportLoginFailed(uint64_t run, int code, const std::string& text);
  void ReportLoginSuccess(uint64_t run);

  void CheckNoData(int gap_ms);
  void LogTraffic(const ACE_Time_Value& now, int size, int gap_ms);

  friend class SessionAccess;
  std::atomic<int> holders_{1};  // its NetWrapper
  // Everything the session holds.
  const std::unique_ptr<SessionState> state_;
};

// A hold on a session for a scope: one operation of the host's.
class SessionHold {
 public:
  explicit SessionHold(NetSession* session) : session_(session) { session_->Hold(); }
  ~SessionHold() { session_->Release(); }
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;

  NetSession* operator->() const { return session_; }

 private:
  NetSession* const session_;
};

}  // namespace detail
}  // namespace com::zarq::kvr::gateway

#endif
