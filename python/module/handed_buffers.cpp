/*
 * Keeps one process-wide list of spans handed to Python, each marked as a query result or not.
 * Adding a start already listed only replaces its size, so there is one span per start. Remove
 * moves the last span into the gap. Reach accepts a range only when it fits wholly inside one
 * span, and HandedBuffer adds and removes a span around a scope.
 */
#include "module/handed_buffers.h"

#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace com::zarq::kvr::python {

namespace {

struct Span {
  const char* begin;
  size_t size;
  bool query_result;
};

// A few at a time: one per callback under way and per thread with a query result.
std::vector<Span>& spans() {
  static auto* const all = new std::vector<Span>();  // never destroyed: used until exit
  return *all;
}

}  // namespace

namespace {

// A second add at the same start updates only the size; the span keeps its first query_result
// flag.
void add(const void* begin, size_t size, bool query_result) {
  const char* const at = static_cast<const char*>(begin);
  for (Span& span : spans()) {
    if (span.begin == at) {
      span.size = size;
      return;
    }
  }
  spans().push_back({at, size, query_result});
}

}  // namespace

void HandedBuffers::Add(const void* begin, size_t size) { add(begin, size, false); }

void HandedBuffers::AddQueryResult(const void* begin, size_t size) { add(begin, size, true); }

void HandedBuffers::RemoveQueryResults() {
  auto& all = spans();
  all.erase(
      std::remove_if(all.begin(), all.end(), [](const Span& span) { return span.query_result; }),
      all.end());
}

void HandedBuffers::Remove(const void* begin) {
  auto& all = spans();
  const auto found = std::find_if(all.begin(), all.end(), [&](const Span& span) {
    return span.begin == static_cast<const char*>(begin);
  });
  if (found == all.end()) return;
  *found = all.back();
  all.pop_back();
}

bool HandedBuffers::Reach(const char* function, const void* address, size_t size) {
  if (size == 0) return true;
  // As numbers: the address may lie in no buffer at all.
  const auto at = reinterpret_cast<uintptr_t>(address);
  for (const Span& span : spans()) {
    const auto begin = reinterpret_cast<uintptr_t>(span.begin);
    // Subtraction keeps every sum from overflowing: for a span at 1000 of size 10, an address of
    // 1008 with size 3 fails, since 3 exceeds the 2 bytes left.
    if (at >= begin && at - begin <= span.size && size <= span.size - (at - begin)) return true;
  }
  PyErr_Format(PyExc_ValueError,
               "in method '%s', the %zu bytes at %p are not all inside data that the module "
               "handed out and that is still valid (a callback's data until the callback "
               "returns, a query result until python_fini_env)",
               function, size, address);
  return false;
}

HandedBuffer::HandedBuffer(const void* begin, size_t size) : begin_(begin) {
  if (begin_ != nullptr) HandedBuffers::Add(begin, size);
}

HandedBuffer::~HandedBuffer() {
  if (begin_ != nullptr) HandedBuffers::Remove(begin_);
}

}  // namespace com::zarq::kvr::python
