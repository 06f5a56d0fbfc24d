#include "result_buffers.h"

#include <cstring>
#include <mutex>

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {
namespace csharp {

namespace {

std::mutex buffers_mutex;
std::unique_ptr<ResultBuffers> buffers;

}  // namespace

// The data buffer is left uninitialised: its pages cost nothing until a query writes them.
ResultBuffers::ResultBuffers()
    : query_data_(new char[kQueryDataBytes]),
      query_sizes_(new uint32_t[kQueryMaxResponses]()),
      task_id_(new char[kTextBytes]()),
      error_text_(new char[kTextBytes]()) {}

ResultBuffers& result_buffers() {
  std::lock_guard<std::mutex> lock(buffers_mutex);
  if (!buffers) buffers = std::make_unique<ResultBuffers>();
  return *buffers;
}

void free_result_buffers() {
  std::lock_guard<std::mutex> lock(buffers_mutex);
  buffers.reset();
}

void hand_out_text(const std::string& text, char* buffer, char** out, int* length) {
  const size_t n =
      text.size() < ResultBuffers::kTextBytes ? text.size() : ResultBuffers::kTextBytes - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  if (out != nullptr) *out = buffer;
  if (length != nullptr) *length = static_cast<int>(n + 1);
}

}  // namespace csharp
}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
