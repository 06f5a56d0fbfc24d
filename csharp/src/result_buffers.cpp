#include "result_buffers.h"

#include <cstring>
#include <new>
#include <utility>

namespace com::zarq::kvr::gateway::csharp {

namespace {

// No destructor runs for any of these, so an exit handler that ends the environment after the
// thread's destructors ran still reads them (the query buffers' pointer null by then). No lock:
// a forked child's calls wait for no thread of its parent.
thread_local char t_error_text[kTextBytes];
thread_local char t_task_id[kTextBytes];
thread_local QueryBuffers* t_query = nullptr;

// Frees a thread's query buffers when the thread ends.
struct ThreadEnd {
  ~ThreadEnd() { free_query_buffers(); }
};

}  // namespace

char* error_text_buffer() { return t_error_text; }

char* task_id_buffer() { return t_task_id; }

// The data buffer is left uninitialised: its pages cost nothing until a query writes them.
std::unique_ptr<QueryBuffers> QueryBuffers::Make() {
  std::unique_ptr<char[]> data(new (std::nothrow) char[kDataBytes]);
  std::unique_ptr<uint32_t[]> sizes(new (std::nothrow) uint32_t[kMaxResponses]());
  if (data == nullptr || sizes == nullptr) return nullptr;
  return std::unique_ptr<QueryBuffers>(new (std::nothrow)
                                           QueryBuffers(std::move(data), std::move(sizes)));
}

QueryBuffers* query_buffers() {
  thread_local ThreadEnd thread_end;
  (void)thread_end;
  if (t_query == nullptr) t_query = QueryBuffers::Make().release();
  return t_query;
}

void free_query_buffers() { delete std::exchange(t_query, nullptr); }

int hand_out_text(const std::string& text, char* buffer, char** out, int* length) {
  const size_t n = text.size() < kTextBytes ? text.size() : kTextBytes - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  if (out != nullptr) *out = buffer;
  if (length != nullptr) *length = static_cast<int>(n + 1);
  return static_cast<int>(n + 1);
}

}  // namespace com::zarq::kvr::gateway::csharp
