#ifndef KVR_GATEWAY_KVR_GATEWAY_CLIENT_H
#define KVR_GATEWAY_KVR_GATEWAY_CLIENT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvr_gateway/client_interface.h"
#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

class VantrelMessage;

namespace detail {
class ClientAccess;
class ClientCore;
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
// another. Close from inside a callback returns without waiting for the callback threads it
// stops (they end when their callbacks return). Destroying the client waits until no thread is
// inside one of its operations or callbacks, so it must not be destroyed from inside a callback;
// ClientFactory::Uninstance may be called from there, and then finishes on a thread of its own.
// A login from inside a callback of a login still under way on the same thread (OnLoginSuccess,
// OnLoginFailed) is refused with ERR_LOCK_FAILED: that login's outcome is the client's.
//
// Only these wait for a callback under way: Close, a RegistHandle that replaces a handler (or
// follows one made inside a callback), a login while a Close runs on another thread, and
// destroying the client (see each). A host holds no lock across them that a callback takes;
// across every other operation it may hold one (its own, or a factory's mutex) while a callback
// waits for it. A login's callbacks, and a request's
// answers when the response-callback switch is on, run on the calling thread inside the call: a
// lock held across that call which such a callback takes must be recursive. The log sink runs
// on a log thread of its own, which none of these calls waits for: see log.h.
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

  // A null handler is refused with an error line; the current one stays. Returns once no login,
  // relogin or request callback of a handler it replaced is under way, one replaced earlier from
  // inside a callback included (from inside a callback, which may not wait, it returns at once):
  // a host holds no lock across it that those callbacks take. The workers take the handler
  // registered when they start and keep it, so their callbacks are not waited for.
  void RegistHandle(MessageHandle* handle) override;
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
  int Login(const std::string& user, const std::string& password) override;
  int LoginByToken(const std::string& user, const std::string& token) override;

  // Sends a ready subscribe frame and waits for its answer; the frame stays the caller's.
  int SubscribeByMessage(VantrelMessage* frame);
  // Saves an accepted subscribe frame for the replay; the list takes ownership.
  void add_subscribe(VantrelMessage* frame);
  // Sends every saved frame, in order, that the open link of the data connection has not carried
  // yet (a data login's replay does the same on its new link before it opens it).
  int RedoSubscribe();
  // One received frame, on the session's receive thread.
  void DecodeMessage(const char* frame, int length);

  bool work_pool_start() const;
  bool dispatch_pool_start() const;
  uint64_t dispatch_queue_count() const;

  // Whether the discovery connection uses TLS.
  bool using_ssl() const;

 private:
  friend class detail::ClientAccess;
  friend class detail::ClientCore;

  // Starts whatever of the pipeline is not running, unless Close ran since `run`; 0 or the
  // failing start's code.
  int StartPools(uint64_t run);
  // Makes up to `tries` attempts under the retry rule; see the login operations.
  template <typename Attempt>
  int TryLogin(int tries, const char* label, uint64_t run, Attempt attempt);
  // Ends a login; ERR_CLIENT_QUITTING when a Close overtook it, else `ret`.
  int FinishLogin(int ret, uint64_t run);
  // Sends a playback request frame and waits for its answer.
  int SendPlayback(VantrelMessage* frame);
  // The typed subscribes: up to subscribe_try_count fresh requests, each filled in by `fill`,
  // all of them one operation.
  int SubscribeWithTries(ESubscribeActionType action, const void* input, const char* name,
                         const std::function<void(MDSubscribeRequest*)>& fill);
  // SubscribeByMessage on link *link (0: the open one); *link is set to the link it went on.
  int SubscribeOn(VantrelMessage* frame, uint64_t* link);
  // The replay on link `link`: every saved frame it has not carried, in the order saved.
  int ReplayOn(uint64_t link);

  std::unique_ptr<detail::ClientCore> core_;
};

}  // namespace com::zarq::kvr::gateway

#endif
