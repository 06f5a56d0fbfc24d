#ifndef KVR_GATEWAY_NET_WRAPPER_H
#define KVR_GATEWAY_NET_WRAPPER_H

#include <cstdint>
#include <memory>  // hosts hold a session in a std::unique_ptr with this header alone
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
class SessionAccess;
class NetSession;
}  // namespace detail

// The session with the servers: logs in through a discovery server (TLS when made with `ssl`,
// verified against what load_trusted_ca_folder loaded last when the host made the session, or
// against its client's own CA folder) or straight to data servers (always plain TCP), then keeps
// the data stream alive with a heartbeat thread and reads it on a receive thread, logging in again
// by itself when the stream breaks or falls silent: as the data login that last succeeded, a
// host's or its own (its account, password or token, data servers and the discovery servers it
// registered), which a failed login leaves as it was, read anew at each attempt: once another
// login succeeded meanwhile (between two attempts), the session runs as that one, and the relogin
// ends without putting its stream down. A data login succeeds once its stream opens for requests
// after the replay of the saved subscriptions: one lost before that fails it, even after
// OnLoginSuccess. With no login that succeeded since the session was made, closed or cleared, no
// relogin runs: a login that fails puts its stream down with its failure, as Close does (the
// session keeps no socket of it; one that another thread of the host holds the session for at
// that moment goes down at the heartbeat thread's next pass after), and so does a stream lost,
// or gone silent, after a Clear. Each stream lost once logged in (its server closed it or fell
// silent) gives OnNoConnections once, when no login is under way; a login that lost none (it was
// refused, its stream closed before the answer, or its connect failed) gives OnLoginFailed alone.
// That OnNoConnections is no relogin's, and a login made inside it is the host's own. Every
// failed login attempt reaches the handler's OnLoginFailed exactly once (a client's login that
// finds that relogin holding the session makes no attempt then: the relogin reports). Operations
// return 0 or a negative error code (error_code.h).
//
// Threads: every operation from any thread; the handler is called on the logging-in thread and
// on the heartbeat thread, never under a lock of the session's: a login decides its outcome
// under them and reports it once it has let go (not at all when a Close overtook it). One login
// runs at a time, its replay of the saved subscriptions included: a login (or a relogin
// attempt) begun meanwhile is refused at once with ERR_LOCK_FAILED. Every public call below is
// one operation of the session, which its end waits for and refuses once it has begun (an int
// result is then ERR_CLIENT_QUITTING, or ERR_START_HANDLE_THREAD in a forked child; any other
// result is empty, zero or false), but using_ssl. It may be destroyed on any thread, inside its
// own callbacks too (see the destructor). No callback begins once an end (the destructor, or a
// Close) has overtaken the work it reports on, and each end waits for those under way on other
// threads, but for those on a thread that began an end of the session after it. A class that
// derives from NetWrapper and is its own handler calls Close() first in its destructor, which runs
// before this one: so its callbacks under way on other threads have returned before its own members
// go, wherever it is destroyed. Deleted inside one of its own callbacks, it ends the session twice
// on that thread, that Close and then this destructor, and counts from the second on as the ender
// of the later end: a Close begun on another thread between the two waits for the deleting
// thread's callback only until this destructor begins, and may return while that callback still
// runs (the delete goes on once the callback that Close was made in, if any, has returned). A host
// object that owns its session and is its handler ends it once: a Close begun after its delete
// began waits for the deleting thread's callback to its end.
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
  // heartbeat thread) or on one of its threads (a thread_local holding it there), where it would
  // wait for the calling thread itself, it is an end from a callback, as a Close from one: it
  // waits only for the session's callbacks under way on other threads (but one whose thread began
  // an end of the session, a Close or this destructor, after this one began: of two ends at once
  // the later waits for the earlier ender's callback, its end included, and the earlier not for
  // the later's; a thread that begins a second end is the ender of that one from then on, see
  // above on a class that is its own handler), and the rest of the end completes once that callback
  // and the call it is in have returned (the call ends at once, refused or overtaken) and the
  // session's threads have ended. So the handler may go once this returns, but for the calling
  // thread's own callback. Nothing of the session reads this object once its end has begun: its
  // storage may go, however the host holds it, also in an exit called inside a callback.
  virtual ~NetWrapper();
  NetWrapper(const NetWrapper&) = delete;
  NetWrapper& operator=(const NetWrapper&) = delete;

  // Neither is owned; both must outlive the session's use of them.
  void SetClient(SessionOwner* client);
  void SetHandle(MessageHandle* handle);

  // Appends a data server: 0, ERR_INVALID_IP for an empty ip, ERR_INVALID_PORT for a port
  // outside 1..65535.
  int AddServerInfo(const std::string& ip, int port);
  // Appends the main discovery server, then ips[i]:ports[i] for every index both hold, to the
  // discovery servers that LoginByServiceDiscovery registers for the relogin once it succeeded
  // (and whose ips pick the data servers of its answer when node_auto is off); only Close and
  // Clear empty the list.
  void setBackupDiscoveryService(std::string ip, int port, std::vector<std::string> ips,
                                 std::vector<int> ports);
  // ERR_INVALID_IP for an empty ip, ERR_INVALID_PORT for a port below 1 (a larger port passes here
  // and is refused when the login adds the server), ERR_INVALID_USER for an empty user, else 0.
  int CheckLoginInput(const std::string& ip, int port, const std::string& user,
                      const std::string& password);

  // One discovery login: the discovery exchange, then a token login to a data server.
  int LoginByServiceDiscovery(const std::string& ip, int port, const std::string& user,
                              const std::string& secret, bool is_token);
  // The discovery exchange alone: the data servers it learns are those of the next login straight
  // to the data servers.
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
  // Stops both threads, closes the data connection and forgets the login data (the data servers
  // given stay). A login or relogin under way on another thread is ended at
  // its next step (a pending receive, a connect or a TLS handshake is cut short): it reports
  // nothing more to the handler, returns ERR_CLIENT_QUITTING and starts no thread. The calling
  // thread waits for that login's step on the network to end, and for every callback of the
  // session under way on another thread (a login's, the heartbeat thread's), but one whose thread
  // began an end of the session, a Close or the destructor, after this one began (see the
  // destructor): a host holds no lock across it that its handler takes. It joins the heartbeat
  // thread, or, when the calling thread may not wait for it (it is inside a callback), leaves it to
  // end once its callback returns. Beside the session's end on another thread, it returns once that
  // end's Close is done.
  void Close();
  // Forgets the discovery servers, whom the session is logged in as (what the relogin uses: one
  // under way ends at its next attempt) and the trace id, and clears the relogin flag.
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
  friend class detail::SessionAccess;
  // Everything the session holds, and the work its operations and threads run on it: held by
  // this object until its end, by the session's threads and by the operations under way, and
  // freed by the last of them.
  detail::NetSession* const core_;
};

}  // namespace com::zarq::kvr::gateway

#endif
