#include "query_result.h"

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {
namespace csharp {

int hand_out_query_result(const std::vector<vantrel::model::MDQueryResponse*>& responses,
                          ResultBuffers& buffers, char** data, unsigned int** sizes, int* count) {
  const size_t n = responses.size();
  if (n > ResultBuffers::kQueryMaxResponses) {
    error_print("request_mdquery: %zu responses do not fit the result buffer (at most %zu)", n,
                ResultBuffers::kQueryMaxResponses);
    return ERR_OUT_OF_MEMORY;
  }
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t size = responses[i]->ByteSizeLong();
    total += size;
    if (total > ResultBuffers::kQueryDataBytes) {
      error_print("request_mdquery: the responses do not fit the result buffer (%zu bytes)",
                  ResultBuffers::kQueryDataBytes);
      return ERR_OUT_OF_MEMORY;
    }
    buffers.query_sizes()[i] = static_cast<uint32_t>(size);
  }
  size_t offset = 0;
  for (size_t i = 0; i < n; ++i) {
    const int size = static_cast<int>(buffers.query_sizes()[i]);
    if (!responses[i]->SerializeToArray(buffers.query_data() + offset, size)) {
      error_print("request_mdquery: response %zu does not serialize", i);
      return ERR_SERIALIZE_BODY;
    }
    offset += static_cast<size_t>(size);
  }
  *count = static_cast<int>(n);
  *sizes = buffers.query_sizes();
  *data = buffers.query_data();
  return KVR_SUCCESS;
}

}  // namespace csharp
}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
