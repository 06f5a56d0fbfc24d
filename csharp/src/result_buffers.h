#ifndef KVR_CSHARP_SRC_RESULT_BUFFERS_H
#define KVR_CSHARP_SRC_RESULT_BUFFERS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace com::zarq::kvr::gateway::csharp {

// The storage through which exports hand results to the host, one set per calling thread. Made
// at the thread's first need and reused by its every call, so that a query needs no allocation
// for its answer; a pointer into it stays valid until the same thread's next call of the same
// export, its csharp_fini_env, or its end. Each buffer serves one export.
//
// Threads: each set belongs to one thread.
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

// The calling thread's buffers, made when they do not exist.
ResultBuffers& result_buffers();
// Frees the calling thread's; its next use makes them anew.
void free_result_buffers();

// Copies `text` with a NUL into `buffer` (kTextBytes long), cut to fit; sets the outputs that
// are not null: *out = buffer, *length = the bytes written, NUL included.
void hand_out_text(const std::string& text, char* buffer, char** out, int* length);

}  // namespace com::zarq::kvr::gateway::csharp

#endif
