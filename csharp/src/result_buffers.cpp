#include "result_buffers.h"

#include <cstring>
#include <utility>

namespace com::zarq::kvr::gateway::csharp {

namespace {

// One set per calling thread: a host may query from several threads at once, and each result
// must stay as it was handed out until that thread's next call. A plain pointer has no destructor
// of its own, so an exit handler that ends the environment after the thread's destructors ran
// still reads it (null by then). No lock: a forked child's calls wait for no thread of its
// parent.
thread_local ResultBuffers* t_buffers = nullptr;

// Frees a thread's buffers when the thread ends.
struct ThreadEnd {
  ~ThreadEnd() { free_result_buffers(); }
};

}  // namespace

// The data buffer is left uninitialised: its pages cost nothing until a query writes them.
ResultBuffers::ResultBuffers()
    : query_data_(new char[kQueryDataBytes]),
      query_sizes_(new uint32_t[kQueryMaxResponses]()),
      task_id_(new char[kTextBytes]()),
      error_text_(new char[kTextBytes]()) {}

ResultBuffers& result_buffers() {
  thread_local ThreadEnd thread_end;
  (void)thread_end;
  if (t_buffers == nullptr) t_buffers = new ResultBuffers();
  return *t_buffers;
}

void free_result_buffers() { delete std::exchange(t_buffers, nullptr); }

void hand_out_text(const std::string& text, char* buffer, char** out, int* length) {
  const size_t n =
      text.size() < ResultBuffers::kTextBytes ? text.size() : ResultBuffers::kTextBytes - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  if (out != nullptr) *out = buffer;
  if (length != nullptr) *length = static_cast<int>(n + 1);
}

}  // namespace com::zarq::kvr::gateway::csharp
