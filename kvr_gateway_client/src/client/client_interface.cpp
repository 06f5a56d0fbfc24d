/*
 * Frees a query result (each response, then the vector) and nulls the caller's pointer, so a
 * second call does nothing.
 */
#include "kvr_gateway/client_interface.h"

namespace com::zarq::kvr::gateway {

void ClientInterface::ReleaseQueryResult(std::vector<MDQueryResponse*>*& responses) {
  if (responses == nullptr) return;
  for (MDQueryResponse*& response : *responses) {
    delete response;
    response = nullptr;
  }
  delete responses;
  responses = nullptr;
}

}  // namespace com::zarq::kvr::gateway
