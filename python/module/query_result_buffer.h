#ifndef KVR_PYTHON_MODULE_QUERY_RESULT_BUFFER_H
#define KVR_PYTHON_MODULE_QUERY_RESULT_BUFFER_H

#include <cstddef>
#include <memory>
#include <string>

#include "vantrel_query/query_client_interface.h"

namespace com {
namespace zarq {
namespace kvr {
namespace python {

// Where a synchronous query-service request leaves its result for Python: a ten-character head
// and what follows it, then zero bytes to the end. Each Python thread has a buffer of its own,
// so two threads' requests never write into one buffer, and a thread's result stays until its
// own next request. A buffer keeps the size it was made with.
class QueryResultBuffer {
 public:
  // The buffer of the calling thread, made on first use with the QueryMaxQuerySize setting of
  // that moment; null when its memory cannot be had.
  static QueryResultBuffer* ForThisThread();
  // Frees every thread's buffer (python_fini_env).
  static void FreeAll();

  char* data() { return data_.get(); }
  size_t size() const { return size_; }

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
};

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
