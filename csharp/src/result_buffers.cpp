#include "result_buffers.h"
#include "platform/mutex.h"

#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace com::zarq::kvr::gateway::csharp {

namespace {

// One set per calling thread: a host may query from several threads at once, and each result
// must stay as it was handed out until that thread's next call. The registry is never destroyed:
// a host may end the environment from an exit handler, after the thread's own storage is gone.
struct Registry {
  platform::Mutex mutex;
  std::unordered_map<std::thread::id, std::unique_ptr<ResultBuffers>> by_thread;
};

Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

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
  Registry& r = registry();
  std::lock_guard<platform::Mutex> lock(r.mutex);
  std::unique_ptr<ResultBuffers>& mine = r.by_thread[std::this_thread::get_id()];
  if (!mine) mine = std::make_unique<ResultBuffers>();
  return *mine;
}

void free_result_buffers() {
  std::unique_ptr<ResultBuffers> gone;
  Registry& r = registry();
  std::lock_guard<platform::Mutex> lock(r.mutex);
  auto it = r.by_thread.find(std::this_thread::get_id());
  if (it == r.by_thread.end()) return;
  gone = std::move(it->second);
  r.by_thread.erase(it);
}

void hand_out_text(const std::string& text, char* buffer, char** out, int* length) {
  const size_t n =
      text.size() < ResultBuffers::kTextBytes ? text.size() : ResultBuffers::kTextBytes - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  if (out != nullptr) *out = buffer;
  if (length != nullptr) *length = static_cast<int>(n + 1);
}

}  // namespace com::zarq::kvr::gateway::csharp
