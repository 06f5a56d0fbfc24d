#ifndef KVR_PYTHON_MODULE_JSON_BUFFER_H
#define KVR_PYTHON_MODULE_JSON_BUFFER_H

#include <string>

namespace com {
namespace zarq {
namespace kvr {
namespace python {

// The text buffer of one conversion: each thread reuses one buffer for its life, so a worker
// converting record after record allocates nothing once the buffer has grown. A conversion
// nested inside another on the same thread (a Python callback that makes a request whose
// answer comes back on that thread) gets a buffer of its own, leaving the outer text intact.
class JsonBuffer {
 public:
  JsonBuffer();
  ~JsonBuffer();
  JsonBuffer(const JsonBuffer&) = delete;
  JsonBuffer& operator=(const JsonBuffer&) = delete;

  std::string& text() { return text_; }

 private:
  std::string own_;
  std::string& text_;
};

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
