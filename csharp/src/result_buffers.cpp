#include "result_buffers.h"

#include <cstring>

namespace com::zarq::kvr::gateway::csharp {

namespace {

// One set per calling thread: a host may query from several threads at once, and each result
// must stay as it was handed out until that thread's next call.
thread_local std::unique_ptr<ResultBuffers> buffers;

}  // namespace

// The data buffer is left uninitialised: its pages cost nothing until a query writes them.
ResultBuffers::ResultBuffers()
    : query_data_(new char[kQueryDataBytes]),
      query_sizes_(new uint32_t[kQueryMaxResponses]()),
      task_id_(new char[kTextBytes]()),
      error_text_(new char[kTextBytes]()) {}

ResultBuffers& result_buffers() {
  if (!buffers) buffers = std::make_unique<ResultBuffers>();
  return *buffers;
}

void free_result_buffers() { buffers.reset(); }

void hand_out_text(const std::string& text, char* buffer, char** out, int* length) {
  const size_t n =
      text.size() < ResultBuffers::kTextBytes ? text.size() : ResultBuffers::kTextBytes - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  if (out != nullptr) *out = buffer;
  if (length != nullptr) *length = static_cast<int>(n + 1);
}

}  // namespace com::zarq::kvr::gateway::csharp
