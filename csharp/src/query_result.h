#ifndef KVR_CSHARP_SRC_QUERY_RESULT_H
#define KVR_CSHARP_SRC_QUERY_RESULT_H

#include <vector>

#include "MDQuery.pb.h"
#include "result_buffers.h"

namespace com::zarq::kvr::gateway::csharp {

// Writes the responses of a synchronous query into the query buffers, back to back in the order
// given, with their sizes, and sets the three outputs. A result that does not fit the buffers
// (more than kMaxResponses responses or kDataBytes bytes) gives ERR_OUT_OF_MEMORY and a
// response that does not serialize ERR_SERIALIZE_BODY; the outputs are left untouched then.
int hand_out_query_result(const std::vector<vantrel::model::MDQueryResponse*>& responses,
                          QueryBuffers& buffers, char** data, unsigned int** sizes, int* count);

}  // namespace com::zarq::kvr::gateway::csharp

#endif
