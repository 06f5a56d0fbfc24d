/*
 * Writes a synchronous query's responses into the caller's query buffers in two passes over the
 * same vector. The first pass sums each response's ByteSizeLong, records it in sizes() and refuses
 * before any byte of data is written once the count or the running total passes the fixed limits.
 * The second pass serializes each response at its running offset with the recorded size. Only when
 * both passes succeed are count, sizes and data set.
 */
#include "query_result.h"

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"

namespace com::zarq::kvr::gateway::csharp {

int hand_out_query_result(const std::vector<vantrel::model::MDQueryResponse*>& responses,
                          QueryBuffers& buffers, char** data, unsigned int** sizes, int* count) {
  const size_t n = responses.size();
  if (n > QueryBuffers::kMaxResponses) {
    error_print("request_mdquery: %zu responses do not fit the result buffer (at most %zu)", n,
                QueryBuffers::kMaxResponses);
    return ERR_OUT_OF_MEMORY;
  }
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t size = responses[i]->ByteSizeLong();
    total += size;
    // The check follows each addition, so with 30 MiB responses the third (total 90 MiB) fails
    // before the second pass starts.
    if (total > QueryBuffers::kDataBytes) {
      error_print("request_mdquery: the responses do not fit the result buffer (%zu bytes)",
                  QueryBuffers::kDataBytes);
      return ERR_OUT_OF_MEMORY;
    }
    buffers.sizes()[i] = static_cast<uint32_t>(size);
  }
  size_t offset = 0;
  for (size_t i = 0; i < n; ++i) {
    // The size recorded in the first pass keeps the offsets summing within the kDataBytes already
    // checked.
    const int size = static_cast<int>(buffers.sizes()[i]);
    if (!responses[i]->SerializeToArray(buffers.data() + offset, size)) {
      error_print("request_mdquery: response %zu does not serialize", i);
      return ERR_SERIALIZE_BODY;
    }
    offset += static_cast<size_t>(size);
  }
  *count = static_cast<int>(n);
  *sizes = buffers.sizes();
  *data = buffers.data();
  return KVR_SUCCESS;
}

}  // namespace com::zarq::kvr::gateway::csharp
