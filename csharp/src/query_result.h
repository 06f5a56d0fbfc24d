#ifndef KVR_CSHARP_QUERY_RESULT_H
#define KVR_CSHARP_QUERY_RESULT_H

#include <vector>

#include "MDQuery.pb.h"
#include "result_buffers.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {
namespace csharp {

// Writes the responses of a synchronous query into the query buffers, back to back in the order
// given, with their sizes, and sets the three outputs. A result that does not fit the buffers
// (more than kQueryMaxResponses responses or kQueryDataBytes bytes) gives -2120 and a response
// that does not serialize -2115; the outputs are left untouched then.
int hand_out_query_result(const std::vector<vantrel::model::MDQueryResponse*>& responses,
                          ResultBuffers& buffers, char** data, unsigned int** sizes, int* count);

}  // namespace csharp
}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
