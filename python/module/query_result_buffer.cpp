#include "module/query_result_buffer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"

namespace com::zarq::kvr::python {

namespace {

constexpr size_t kHeadLength = 10;
constexpr size_t kNumberLength = 8;
constexpr const char* kTooLarge = "9999999999";
constexpr const char* kFailed = "9999999998";

struct Buffers {
  std::mutex lock;
  std::map<std::thread::id, std::unique_ptr<QueryResultBuffer>> by_thread;
};

// Made at load, never destroyed: a child forked while a parent's thread made it lazily would
// wait for that thread, and a daemon thread's request may still use it while the process exits.
Buffers* const registry = new Buffers();

Buffers& buffers() { return *registry; }

// A number of the calling thread's own, which no other thread of the process is ever given.
uint64_t thread_serial() {
  static std::atomic<uint64_t> last{0};
  thread_local const uint64_t serial = ++last;
  return serial;
}

// A number right-aligned in its field; a longer text keeps its first characters.
std::string number_field(long long value, size_t width) {
  char text[32];
  std::snprintf(text, sizeof text, "%*lld", static_cast<int>(width), value);
  return std::string(text).substr(0, width);
}

}  // namespace

void QueryResultBuffer::Free::operator()(char* data) const { std::free(data); }

QueryResultBuffer::QueryResultBuffer(std::unique_ptr<char, Free> data, size_t size)
    : data_(std::move(data)), size_(size), maker_(thread_serial()) {}

bool QueryResultBuffer::MadeOnThisThread() const { return maker_ == thread_serial(); }

std::unique_ptr<QueryResultBuffer> QueryResultBuffer::Make(size_t size) {
  // Zero pages from the system: what no result touches costs no memory.
  std::unique_ptr<char, Free> data(static_cast<char*>(std::calloc(size, 1)));
  if (!data) return nullptr;
  return std::unique_ptr<QueryResultBuffer>(new QueryResultBuffer(std::move(data), size));
}

std::unique_ptr<QueryResultBuffer> QueryResultBuffer::Take() {
  Buffers& all = buffers();
  std::lock_guard<std::mutex> guard(all.lock);
  const auto found = all.by_thread.find(std::this_thread::get_id());
  if (found == all.by_thread.end()) return nullptr;
  std::unique_ptr<QueryResultBuffer> buffer = std::move(found->second);
  all.by_thread.erase(found);
  return buffer;
}

std::unique_ptr<QueryResultBuffer> QueryResultBuffer::MakeOfQuerySize(int32_t size) {
  std::unique_ptr<QueryResultBuffer> buffer = Make(static_cast<size_t>(size));
  if (!buffer) {
    gateway::error_print("cannot make the query result buffer of %d bytes", size);
  } else if (gateway::is_trace()) {
    gateway::debug_print("create query data, data size is %d", size);
  }
  return buffer;
}

void QueryResultBuffer::Hand(std::unique_ptr<QueryResultBuffer> buffer) {
  Buffers& all = buffers();
  std::lock_guard<std::mutex> guard(all.lock);
  all.by_thread[std::this_thread::get_id()] = std::move(buffer);
}

std::mutex& QueryResultBuffer::RegistryLock() { return buffers().lock; }

void QueryResultBuffer::FreeAll() {
  Buffers& all = buffers();
  std::lock_guard<std::mutex> guard(all.lock);
  all.by_thread.clear();
}

void QueryResultBuffer::Clear() {
  std::memset(data_.get(), 0, used_);
  used_ = 0;
}

size_t QueryResultBuffer::Put(size_t at, const std::string& text, size_t limit) {
  if (at >= size_) return 0;
  const size_t n = std::min({text.size(), limit, size_ - at});
  std::memcpy(data_.get() + at, text.data(), n);
  used_ = std::max(used_, at + n);
  return n;
}

void QueryResultBuffer::WriteResult(const std::string& array_text) {
  if (array_text.size() + kHeadLength >= size_) {
    Put(0, kTooLarge, kHeadLength);
    return;
  }
  Put(0, number_field(static_cast<long long>(array_text.size() + kHeadLength), kHeadLength),
      kHeadLength);
  // The NUL after the text is one of the zero bytes already there.
  Put(kHeadLength, array_text, array_text.size());
  used_ = std::max(used_, kHeadLength + array_text.size() + 1);
}

void QueryResultBuffer::WriteFailure(const query::QueryResponse* failed) {
  Put(0, kFailed, kHeadLength);
  if (failed == nullptr) return;
  const auto& error = failed->errorcontext();
  const size_t at = kHeadLength + 2 * kNumberLength;
  Put(kHeadLength, number_field(error.errorcode(), kNumberLength), kNumberLength);
  Put(kHeadLength + kNumberLength,
      number_field(static_cast<long long>(error.message().size()), kNumberLength), kNumberLength);
  // Clipped so that a NUL still ends the text inside the buffer.
  const size_t room = size_ > at ? size_ - at - 1 : 0;
  const size_t n = Put(at, error.message(), room);
  used_ = std::max(used_, std::min(at + n + 1, size_));
}

}  // namespace com::zarq::kvr::python
