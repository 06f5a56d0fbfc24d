#ifndef KVR_QUERY_CLIENT_KVR_QUERY_CLIENT_H
#define KVR_QUERY_CLIENT_KVR_QUERY_CLIENT_H

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/channel.h>

#include "IVantrelQueryService.pb.h"
#include "vantrel_query/query_client_interface.h"

namespace com::zarq::kvr::query {

// The service's code for a token that is no longer valid.
constexpr int kTokenExpiredCode = 401401;
// Sign-ons tried, one after the other, when a query reports an expired token.
constexpr int kTokenRefreshTries = 10;
// Deadline of every call, sign-on and query alike, so a dead service cannot hold a caller.
constexpr std::chrono::milliseconds kQueryCallTimeout{30000};

// Threads: any; a query goes over the sign-on it found, whole, whoever signs on meanwhile.
class KvrQueryClient : public virtual QueryClientInterface {
 public:
  // Each Init builds its channel with TLS (trusting only the certificates of ca_file) or as
  // plain text: as given here, until UseTransport says otherwise.
  KvrQueryClient(bool use_ssl, std::string ca_file,
                 std::chrono::milliseconds call_timeout = kQueryCallTimeout);
  ~KvrQueryClient() override;

  // The transport of the next Init's channel; a sign-on made before keeps its own.
  void UseTransport(bool use_ssl, std::string ca_file);

  // Over the transport the last UseTransport set.
  bool Init(const std::string& user, const std::string& password,
            const std::string& address) override;
  // Init over the transport given, leaving the one UseTransport set to the next Init.
  bool InitOver(bool use_ssl, const std::string& ca_file, const std::string& user,
                const std::string& password, const std::string& address);
  bool Query(QueryResult*& result, int query_type, const std::map<std::string, std::string>* params,
             const std::vector<vantrel::model::SecuritySourceType>* sources,
             const std::vector<std::string>* ids, const std::string& app_type) override;
  void ReleaseQueryResult(QueryResult*& result) override;

 private:
  using QueryRequest = vantrel::model::gservice::VantrelQueryRequest;

  // One sign-on, never changed once made: the channel (the address and transport it was built
  // for), the account, and the token the service gave that account over that channel. A query
  // and its token refresh use one of these from start to end.
  struct SignOn {
    std::shared_ptr<grpc::Channel> channel;
    std::string user;
    std::string password;
    std::string token;
  };
  using SignOnPtr = std::shared_ptr<const SignOn>;

  static std::optional<std::string> LoadCertFile(const std::string& ca_file);
  static std::shared_ptr<grpc::Channel> InitSslChannel(const std::string& address,
                                                       const std::string& ca_text);
  static std::shared_ptr<grpc::Channel> InitInsecureChannel(const std::string& address);
  // Signs on over sign_on's channel with its account; sets its token when accepted.
  bool Login(SignOn& sign_on) const;
  // The expired sign-on signed on again, over its channel with its account; null when every
  // try failed. It becomes the client's sign-on if the expired one still was.
  SignOnPtr RefreshToken(const SignOnPtr& expired);
  bool ReadQueryStream(const SignOnPtr& sign_on, QueryRequest& request, QueryResult*& result,
                       bool may_refresh);

  const std::chrono::milliseconds call_timeout_;

  // Short holds only: calls copy what they need and talk to the service unlocked.
  std::mutex mutex_;
  bool use_ssl_;
  std::string ca_file_;
  // The last sign-on that succeeded; null until one did.
  SignOnPtr sign_on_;
};

}  // namespace com::zarq::kvr::query

#endif
