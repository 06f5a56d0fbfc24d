#ifndef KVR_PYTHON_MODULE_QUERY_RESULT_BUFFER_H
#define KVR_PYTHON_MODULE_QUERY_RESULT_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "vantrel_query/query_client_interface.h"

namespace com::zarq::kvr::python {

// Where a synchronous query-service request leaves its result for Python: a ten-character head
// and what follows it, then zero bytes to the end. Each Python thread has a buffer of its own,
// so two threads' requests never write into one buffer, and a thread's result stays until its
// own next request. A buffer keeps the size it was made with; a thread's first request makes it.
//
// The registry keeps each thread's buffer while Python may read it. A request takes its
// thread's buffer out (Take) and owns it while it writes, then hands it back (Hand): FreeAll,
// on another thread, frees only what the registry holds, never a buffer being written.
//
// Threads: any thread; the registry is locked for each of its calls, and held across a fork.
class QueryResultBuffer {
 public:
  // The calling thread's buffer, which the registry no longer holds; null when it holds none
  // (none handed yet, or freed by FreeAll since).
  static std::unique_ptr<QueryResultBuffer> Take();
  // A buffer of `size` bytes, the QueryMaxQuerySize its request read with the other settings;
  // null, logged, when its memory cannot be had.
  static std::unique_ptr<QueryResultBuffer> MakeOfQuerySize(int32_t size);
  // Keeps `buffer` as the calling thread's buffer (it has none: taken before) until the thread
  // takes it again or FreeAll.
  static void Hand(std::unique_ptr<QueryResultBuffer> buffer);
  // Frees every buffer the registry holds (python_fini_env).
  static void FreeAll();
  // The registry's lock, for the fork handler alone (fork_handler.h).
  static std::mutex& RegistryLock();

  char* data() { return data_.get(); }
  size_t size() const { return size_; }
  // Whether the calling thread made it: a thread that ended left its buffer under its id, which
  // the system may give a new thread.
  bool MadeOnThisThread() const;

  // Zero bytes throughout.
  void Clear();
  // The head with the length of head and text, then the text and a NUL; "9999999999" when
  // they do not fit.
  void WriteResult(const std::string& array_text);
  // "9999999998", then the error block of `failed` when there is one.
  void WriteFailure(const query::QueryResponse* failed);

  // A buffer of `size` zero bytes; null when its memory cannot be had.
  static std::unique_ptr<QueryResultBuffer> Make(size_t size);

 private:
  struct Free {
    void operator()(char* data) const;
  };
  QueryResultBuffer(std::unique_ptr<char, Free> data, size_t size);

  // Copies at most `limit` bytes of `text` to `at`, never past the end; the bytes written.
  size_t Put(size_t at, const std::string& text, size_t limit);

  std::unique_ptr<char, Free> data_;
  size_t size_;
  size_t used_ = 0;  // bytes past this are zero
  const uint64_t maker_;  // the serial of the thread that made it
};

}  // namespace com::zarq::kvr::python

#endif
