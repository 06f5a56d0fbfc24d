#ifndef KVR_PYTHON_MODULE_HANDED_BUFFERS_H
#define KVR_PYTHON_MODULE_HANDED_BUFFERS_H

#include <cstddef>

namespace com::zarq::kvr::python {

// The memory that the module has handed to Python and that is still valid: the data of each
// callback under way, and each thread's synchronous query result until the thread's next
// request or python_fini_env. cdata and memmove reach no other memory, so a length past the data
// or a pointer kept beyond its time gives an error instead of a read of freed memory. Used with
// the interpreter lock held.
class HandedBuffers {
 public:
  static void Add(const void* begin, size_t size);
  static void Remove(const void* begin);
  // A query result: valid until Remove or RemoveQueryResults.
  static void AddQueryResult(const void* begin, size_t size);
  static void RemoveQueryResults();

  // Whether `size` bytes at `address` lie inside one of them (nothing to reach for zero
  // bytes); when not, a ValueError naming `function` is set and false comes back.
  static bool Reach(const char* function, const void* address, size_t size);
};

// One buffer handed to Python for a scope (a callback); none when `begin` is null.
class HandedBuffer {
 public:
  HandedBuffer(const void* begin, size_t size);
  ~HandedBuffer();
  HandedBuffer(const HandedBuffer&) = delete;
  HandedBuffer& operator=(const HandedBuffer&) = delete;

 private:
  const void* begin_;
};

}  // namespace com::zarq::kvr::python

#endif
