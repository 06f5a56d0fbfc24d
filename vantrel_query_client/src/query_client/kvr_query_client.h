#ifndef KVR_QUERY_CLIENT_KVR_QUERY_CLIENT_H
#define KVR_QUERY_CLIENT_KVR_QUERY_CLIENT_H

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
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

class KvrQueryClient : public virtual QueryClientInterface {
 public:
  // Each Init builds its channel with TLS (trusting only the certificates of ca_file) or as
  // plain text: as given here, until UseTransport says otherwise.
  KvrQueryClient(bool use_ssl, std::string ca_file,
                 std::chrono::milliseconds call_timeout = kQueryCallTimeout);
  ~KvrQueryClient() override;

  // The transport of the next Init's channel; a channel built before keeps its own.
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

  bool LoadCertFile(const std::string& ca_file);
  std::shared_ptr<grpc::Channel> InitSslChannel(const std::string& address) const;
  static std::shared_ptr<grpc::Channel> InitInsecureChannel(const std::string& address);
  bool Login();
  // Signs on again after an expired token; token receives the new one.
  bool RefreshToken(std::string& token);
  bool ReadQueryStream(QueryRequest& request, QueryResult*& result, bool may_refresh);
  std::shared_ptr<grpc::Channel> current_channel();

  const std::chrono::milliseconds call_timeout_;

  // One Init or token refresh at a time, so a sign-on always belongs to the account and channel
  // it stores its token with; also guards ca_text_.
  std::mutex sign_on_mutex_;
  std::string ca_text_;

  // Short holds only: queries copy what they need and run their calls unlocked.
  std::mutex state_mutex_;
  bool use_ssl_;
  std::string ca_file_;
  std::string user_;
  std::string password_;
  std::string token_;
  std::shared_ptr<grpc::Channel> channel_;
};

}  // namespace com::zarq::kvr::query

#endif
