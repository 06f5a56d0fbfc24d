#include "kvr_gateway/client_interface.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

void ClientInterface::ReleaseQueryResult(std::vector<MDQueryResponse*>*& responses) {
  if (responses == nullptr) return;
  for (MDQueryResponse*& response : *responses) {
    delete response;
    response = nullptr;
  }
  delete responses;
  responses = nullptr;
}

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
