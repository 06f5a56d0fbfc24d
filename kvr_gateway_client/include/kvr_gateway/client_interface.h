#ifndef KVR_GATEWAY_CLIENT_INTERFACE_H
#define KVR_GATEWAY_CLIENT_INTERFACE_H

#include <string>
#include <vector>

#include "EMarketDataType.pb.h"
#include "MDPlayback.pb.h"
#include "MDQuery.pb.h"
#include "MDSubscribe.pb.h"
#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

class LogInterface;
class MessageHandle;

// What a host drives a gateway client through. Operations return 0 or a negative error code
// (error_code.h). The order of the virtual operations is part of the interface: front ends and
// hosts built against it rely on it, so new operations go into a derived interface.
//
// Threads: see KvrGatewayClient. The operations marked "waits for callbacks" may wait for a
// callback under way: a host holds no lock across them that a callback takes. The others wait
// for none.
class KVR_EXPORT ClientInterface {
 public:
  using ESubscribeActionType = vantrel::model::ESubscribeActionType;
  using MDSubscribeRequest = vantrel::model::MDSubscribeRequest;
  using EMarketDataType = vantrel::model::EMarketDataType;
  using EPlaybackExrightsType = vantrel::model::EPlaybackExrightsType;
  using PlaybackRequest = vantrel::model::PlaybackRequest;
  using MDQueryRequest = vantrel::model::MDQueryRequest;
  using MDQueryResponse = vantrel::model::MDQueryResponse;

  ClientInterface() = default;
  ClientInterface(const ClientInterface&) = default;
  ClientInterface& operator=(const ClientInterface&) = default;
  virtual ~ClientInterface() {}

  // The handler stays the host's. Every callback from then on goes to it, on every thread: the
  // workers that deliver pushed messages, the login's, the relogin's and the requests'. Waits for
  // callbacks when it replaces another handler: for those of the replaced one under way.
  virtual void RegistHandle(MessageHandle* handle) = 0;
  // Process-wide log sink; null is ignored. Waits for callbacks when it replaces another sink:
  // for its call under way (regist_log_handle, log.h).
  virtual void RegistLogHandle(LogInterface* log) = 0;
  // Discovery login; each backup is "ip:port". Like every login, it waits for callbacks when a
  // Close of this client is under way on another thread: for that Close.
  //
  // Every login makes its tries (login_try_count, login_discovery_try_count, a second apart,
  // against each server in turn) and returns 0 once the client is logged in as it asks within
  // them (its user with its password or token, straight to the data servers, or through the
  // discovery server or a backup it names, by whatever name resolves to that server's address):
  // by an attempt of its own, or by the client's relogin, which takes over on its own thread as
  // soon as an attempt of the login's failed on a client logged in before (since its last Close).
  // Otherwise it returns its own last attempt's code. A login succeeds once its connection opens
  // for requests after the replay of the saved subscriptions: one lost before that fails it, even
  // after OnLoginSuccess. The relogin logs in again as the login that last succeeded: its account,
  // password or token, data servers, and the discovery servers that login named (none for one
  // without backups), read at each of its attempts (a login that succeeds between two of them is
  // what the client runs as from then on: the relogin ends there); a client with no login that
  // succeeded (since its last Close) runs no relogin: a login that fails puts its connection down
  // (the client keeps no socket of it), and each connection lost once logged in (its server closed
  // it or fell silent) gives OnNoConnections once, when no login is under way; a login that lost
  // none (refused, closed before the answer, its connect failed) gives OnLoginFailed alone. A
  // failed login changes none of that, so such a client goes on relogging
  // in as it ran before (another account, an older token, another discovery server than the failed
  // login asked for: no success of that login; the servers the failed login named never see that
  // account) until Close: OnLoginSuccess, OnReconnect and records may still come after the failed
  // login returned. A host that gives the client up after a failed login calls Close (or lets the
  // factory go of it); one that keeps it waits for OnReconnect. Once the library's exit handler
  // has run (it is registered when the library is loaded, so it runs after the exit handlers
  // registered since and before those registered earlier) a login is refused at once
  // (ERR_START_HANDLE_THREAD).
  virtual int LoginByServiceDiscovery(const std::string& ip, int port, const std::string& user,
                                      const std::string& secret, bool is_token,
                                      std::vector<std::string> backups) = 0;
  // Discovery login after a TLS probe of the discovery server.
  virtual int LoginByServiceDiscovery(const std::string& ip, int port, const std::string& user,
                                      const std::string& secret, bool is_token) = 0;
  // The typed subscriptions copy the caller's object and retry up to subscribe_try_count.
  virtual int SubscribeAll(ESubscribeActionType action, vantrel::model::SubscribeAll* all) = 0;
  virtual int SubscribeBySourceType(ESubscribeActionType action,
                                    vantrel::model::SubscribeBySourceType* source_type) = 0;
  virtual int SubscribeByID(ESubscribeActionType action, vantrel::model::SubscribeByID* by_id) = 0;
  // Takes ownership of `request` in every case.
  virtual int Subscribe(MDSubscribeRequest* request) = 0;
  virtual int RequestPlayback(std::vector<std::string> ids, std::string start_time,
                              std::string stop_time, EMarketDataType data_type,
                              EPlaybackExrightsType exrights_type, bool sort_flag) = 0;
  // The request stays the caller's.
  virtual int RequestPlayback(PlaybackRequest* request) = 0;
  // Answers go to the handler (response-callback switch on).
  virtual int RequestMDQuery(MDQueryRequest* request) = 0;
  // Answers come back as copies in a new vector (response-callback switch off), which the
  // caller frees with ReleaseQueryResult, also after a failure.
  virtual int RequestMDQuery(MDQueryRequest* request,
                             std::vector<MDQueryResponse*>*& responses) = 0;
  // Deletes every response and the vector, and sets `responses` to null; null is left alone.
  virtual void ReleaseQueryResult(std::vector<MDQueryResponse*>*& responses);
  // Waits for callbacks: for those under way on the client's worker and heartbeat threads (those
  // an earlier Close from inside a callback left to end included), and for a Close under way on
  // another thread, also the one of an end that another thread began (a logout while this thread
  // holds a lease on the client). From inside a callback it waits for none of them.
  virtual void Close() = 0;
  virtual void set_handle_pool_thread_count(short count) = 0;
  virtual short handle_pool_thread_count() const = 0;
  virtual void clear_expire_message() = 0;
};

// ClientInterface plus the login straight to data servers, without discovery.
class KVR_EXPORT ZarqClientInterface : public ClientInterface {
 public:
  ZarqClientInterface() = default;
  ZarqClientInterface(const ZarqClientInterface&) = default;
  ZarqClientInterface& operator=(const ZarqClientInterface&) = default;
  ~ZarqClientInterface() override {}

  virtual int AddServerInfo(const std::string& ip, int port) = 0;
  // Wait for callbacks as every login does (LoginByServiceDiscovery).
  virtual int Login(const std::string& user, const std::string& password) = 0;
  virtual int LoginByToken(const std::string& user, const std::string& token) = 0;
};

}  // namespace com::zarq::kvr::gateway

#endif
