#include "module/json_buffer.h"

namespace com {
namespace zarq {
namespace kvr {
namespace python {

namespace {

// Above this the thread's buffer is let go after use, so one huge message does not pin its
// size on a worker for good.
constexpr size_t kKeptCapacity = 4 << 20;

struct ThreadBuffer {
  std::string text;
  int users = 0;
};

thread_local ThreadBuffer thread_buffer;

}  // namespace

JsonBuffer::JsonBuffer() : text_(thread_buffer.users++ == 0 ? thread_buffer.text : own_) {}

JsonBuffer::~JsonBuffer() {
  if (--thread_buffer.users == 0 && thread_buffer.text.capacity() > kKeptCapacity) {
    std::string().swap(thread_buffer.text);
  }
}

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com
