#ifndef KVR_CSHARP_RESULT_BUFFERS_H
#define KVR_CSHARP_RESULT_BUFFERS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {
namespace csharp {

// The storage through which exports hand results to the host. Made once (csharp_init_env, or
// the first export that needs it) and reused by every call, so that a query needs no allocation
// for its answer; a pointer into it stays valid until the next call of the same export or
// csharp_fini_env. Each buffer serves one export, which the host calls from one thread at a time.
class ResultBuffers {
 public:
  static constexpr size_t kQueryDataBytes = 67108864;  // 64 MiB
  static constexpr size_t kQueryMaxResponses = 8192;
  static constexpr size_t kTextBytes = 1024;

  ResultBuffers();

  char* query_data() { return query_data_.get(); }
  uint32_t* query_sizes() { return query_sizes_.get(); }
  char* task_id() { return task_id_.get(); }
  char* error_text() { return error_text_.get(); }

 private:
  std::unique_ptr<char[]> query_data_;
  std::unique_ptr<uint32_t[]> query_sizes_;
  std::unique_ptr<char[]> task_id_;
  std::unique_ptr<char[]> error_text_;
};

// The buffers, made when they do not exist.
ResultBuffers& result_buffers();
// Frees them; the next use makes them anew.
void free_result_buffers();

// Copies `text` with a NUL into `buffer` (kTextBytes long), cut to fit; sets the outputs that
// are not null: *out = buffer, *length = the bytes written, NUL included.
void hand_out_text(const std::string& text, char* buffer, char** out, int* length);

}  // namespace csharp
}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
