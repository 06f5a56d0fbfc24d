#ifndef KVR_CSHARP_SRC_RESULT_BUFFERS_H
#define KVR_CSHARP_SRC_RESULT_BUFFERS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace com::zarq::kvr::gateway::csharp {

// The storage through which exports hand results to the host, one set per calling thread, each
// buffer serving one export: a pointer into it stays valid until the same thread's next call of
// the same export, its csharp_fini_env, or its end. A text's buffer is part of the thread, so a
// text call needs no allocation; a synchronous query's are made at the thread's first query and
// reused by its every one, so that a query needs no allocation for its answer.
//
// Threads: each set belongs to one thread.
constexpr size_t kTextBytes = 1024;

char* error_text_buffer();
char* task_id_buffer();

class QueryBuffers {
 public:
  static constexpr size_t kDataBytes = 67108864;  // 64 MiB
  static constexpr size_t kMaxResponses = 8192;

  // Null when either buffer cannot be had.
  static std::unique_ptr<QueryBuffers> Make();

  char* data() { return data_.get(); }
  uint32_t* sizes() { return sizes_.get(); }

 private:
  QueryBuffers(std::unique_ptr<char[]> data, std::unique_ptr<uint32_t[]> sizes)
      : data_(std::move(data)), sizes_(std::move(sizes)) {}

  std::unique_ptr<char[]> data_;
  std::unique_ptr<uint32_t[]> sizes_;
};

// The calling thread's query buffers, made when they do not exist; null when they cannot be.
QueryBuffers* query_buffers();
// Frees the calling thread's query buffers; its next query makes them anew.
void free_query_buffers();

// Copies `text` with a NUL into `buffer` (kTextBytes long), cut to fit; sets the outputs that
// are not null: *out = buffer, *length = the bytes written, NUL included. Returns that length.
int hand_out_text(const std::string& text, char* buffer, char** out, int* length);

}  // namespace com::zarq::kvr::gateway::csharp

#endif
