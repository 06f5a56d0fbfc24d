#ifndef KVR_GATEWAY_KVR_GATEWAY_CLIENT_H
#define KVR_GATEWAY_KVR_GATEWAY_CLIENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvr_gateway/client_interface.h"
#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

class VantrelMessage;

namespace detail {
class ClientAccess;
class ClientGate;
}  // namespace detail

// The gateway client: a session with the servers, the pipeline that delivers what they send to
// the registered handler, the subscriptions a relogin replays, and the requests that wait for
// their answers. Made by a factory (client_factory.h) or by the host.
//
// Several requests may wait at once, also of one kind: each takes only the answers carrying its
// own interaction id. Close, or destroying the client, wakes every waiting request
// (ERR_CLIENT_QUITTING) and ends a running login at its next step.
//
// Threads: every operation from any thread, also from inside a callback of this client or
// another. Each operation, whatever it waits for, keeps the client alive until it returns. An
// input the operation cannot use (a null request or handler) gives its own code first; else,
// once the client's end has begun (a factory let go of it, or it is being destroyed) every
// operation but Close and RegistHandle is refused at once (ERR_CLIENT_QUITTING, or nothing; those
// two still run while a lease keeps the client, see each), and in the child of a fork every one
// returns ERR_START_HANDLE_THREAD (or nothing) and touches nothing of the parent's client. Close
// from inside a callback returns without waiting for the callback threads it stops (they end
// when their callbacks return; the next Close outside callbacks, and the client's end, wait for
// them). Destroying the client waits until no thread is inside one of its operations or
// callbacks, so it must not be destroyed from inside a callback (ClientFactory::Uninstance may
// be called from there, and then finishes on a thread of its own); a client destroyed there all
// the same is closed as a Close from a callback closes it, with an error line, and the rest of
// its end runs on a thread of its own once the callback has returned.
// A login from inside a callback of a login still under way on the same thread (OnLoginSuccess,
// OnLoginFailed) is refused with ERR_LOCK_FAILED: that login's outcome is the client's.
//
// Only these wait for a callback under way: Close, a RegistHandle that replaces a handler (or
// follows one made inside a callback), a RegistLogHandle that replaces the log sink (or follows
// one made where it may not wait), a login while a Close runs on another thread, and destroying
// the client (see each). A host holds no lock across them that a callback takes; across every
// other operation it may hold one (its own, or a factory's mutex) while a callback waits for it.
// A login's callbacks, and a request's answers when the response-callback switch is on, run on
// the calling thread inside the call: a lock held across that call which such a callback takes
// must be recursive. The log sink runs on a log thread of its own, which of these calls only a
// RegistLogHandle that replaces the sink waits for: see log.h.
class KVR_EXPORT KvrGatewayClient : public ZarqClientInterface {
 public:
  // `ssl` selects TLS for the discovery server; data servers are always plain TCP. Made by the
  // host, it verifies the discovery server against what load_trusted_ca_folder loaded last, at
  // each connect: load them before the first login. Made by a factory with TLS, against the CA
  // folder the factory was asked for alone (client_factory.h).
  explicit KvrGatewayClient(bool ssl = false);
  // Waits for callbacks: for every one under way, those of logins on host threads included.
  ~KvrGatewayClient() override;
  KvrGatewayClient(const KvrGatewayClient&) = delete;
  KvrGatewayClient& operator=(const KvrGatewayClient&) = delete;

  // A null handler is refused with an error line; the current one stays. Every callback begun
  // from then on goes to the handler registered, on the workers as on every other thread. Returns
  // once no callback of a handler it replaced is under way (a worker's, a login's, the relogin's
  // or a request's), one replaced earlier from inside a callback included, and none is called
  // again: the host may then let it go. A host holds no lock across it that those callbacks take.
  // From inside a callback, which may not wait (the callback under way may be one of those), it
  // returns at once: callbacks of the replaced handler begun before may still run, so keep it
  // until a later RegistHandle made outside callbacks has returned. Once the client's end has
  // begun while a lease still keeps it (ClientFactory::Uninstance or fini_env on another thread)
  // it replaces the handler all the same and waits as above: the handler it registers gets what
  // that end still delivers until its Close has stopped the workers.
  void RegistHandle(MessageHandle* handle) override;
  // As regist_log_handle (log.h): waits for the replaced sink's call under way.
  void RegistLogHandle(LogInterface* log) override;
  int LoginByServiceDiscovery(const std::string& ip, int port, const std::string& user,
                              const std::string& secret, bool is_token,
                              std::vector<std::string> backups) override;
  int LoginByServiceDiscovery(const std::string& ip, int port, const std::string& user,
                              const std::string& secret, bool is_token) override;
  int SubscribeAll(ESubscribeActionType action, vantrel::model::SubscribeAll* all) override;
  int SubscribeBySourceType(ESubscribeActionType action,
                            vantrel::model::SubscribeBySourceType* source_type) override;
  int SubscribeByID(ESubscribeActionType action, vantrel::model::SubscribeByID* by_id) override;
  int Subscribe(MDSubscribeRequest* request) override;
  int RequestPlayback(std::vector<std::string> ids, std::string start_time, std::string stop_time,
                      EMarketDataType data_type, EPlaybackExrightsType exrights_type,
                      bool sort_flag) override;
  int RequestPlayback(PlaybackRequest* request) override;
  int RequestMDQuery(MDQueryRequest* request) override;
  int RequestMDQuery(MDQueryRequest* request, std::vector<MDQueryResponse*>*& responses) override;
  // Waits for callbacks, as ClientInterface::Close says.
  void Close() override;
  // The worker count of the next start of the workers (a login after Close included); outside
  // 1..thread_pool_max_size it is ignored. Running workers are never resized.
  void set_handle_pool_thread_count(short count) override;
  // The workers the last start started: 0 before the first login, unchanged by Close.
  short handle_pool_thread_count() const override;
  void clear_expire_message() override;
  int AddServerInfo(const std::string& ip, int port) override;
  // The logins' tries, and what a failed login leaves behind (the relogin goes on until Close;
  // OnLoginSuccess and records may still come): see ClientInterface::LoginByServiceDiscovery.
  int Login(const std::string& user, const std::string& password) override;
  int LoginByToken(const std::string& user, const std::string& token) override;

  // Sends a ready subscribe frame and waits for its answer; the frame stays the caller's.
  int SubscribeByMessage(VantrelMessage* frame);
  // Saves a subscribe frame for the replay, after those saved before: every later link carries it
  // once, in the order saved (the open link only by RedoSubscribe). The list takes ownership: 0;
  // ERR_NULL_MESSAGE, ERR_INVALID_SUBSCRIBE_BODY (not a subscribe request that can be sent),
  // ERR_OUT_OF_MEMORY or an operation's refusal, the frame deleted and not saved.
  int add_subscribe(VantrelMessage* frame);
  // Sends every saved frame, in order, that the open link of the data connection has not carried
  // yet: 0, ERR_LINK_INVALID when a frame is saved and no link is open, the replay's code, or
  // ERR_SUBSCRIBE_LOCK_FAILED while a replay of that link runs. A data login's replay does the
  // same on its new link before it opens it for requests; from a callback of that login (its
  // OnLoginSuccess) this call runs that replay.
  int RedoSubscribe();
  // One received frame, on the session's receive thread.
  void DecodeMessage(const char* frame, int length);

  bool work_pool_start() const;
  bool dispatch_pool_start() const;
  uint64_t dispatch_queue_count() const;

  // Whether the discovery connection uses TLS: fixed when the client is made, and answered as
  // such also once the client's end has begun.
  bool using_ssl() const;

 private:
  friend class detail::ClientAccess;

  // The one way to the client's insides: every operation above passes through it.
  std::unique_ptr<detail::ClientGate> gate_;
};

}  // namespace com::zarq::kvr::gateway

#endif
