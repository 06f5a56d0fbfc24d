#ifndef KVR_PYTHON_JSON_TEXT_SINK_H
#define KVR_PYTHON_JSON_TEXT_SINK_H

#include <cstddef>
#include <cstring>
#include <string>

namespace com::zarq::kvr::python {

// Appends text to a string through a pointer into it: a writer asks once for room for a whole
// value and writes into it, so the many small pieces of a JSON text cost no size bookkeeping of
// their own. The string holds the text and zero-filled room behind it until Finish cuts it to
// the text; its capacity is kept, so a string reused for text after text stops allocating.
class TextSink {
 public:
  // Starts with the empty text.
  explicit TextSink(std::string* out);
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  // At least `size` bytes of room at the end of the text; Advance moves the end past what was
  // written there.
  char* Room(size_t size) { return static_cast<size_t>(end_ - at_) >= size ? at_ : Grow(size); }
  void Advance(char* to) { at_ = to; }

  void Put(char c) {
    *Room(1) = c;
    ++at_;
  }
  void Put(const char* text, size_t size) {
    std::memcpy(Room(size), text, size);
    at_ += size;
  }

  void Finish();

 private:
  char* Grow(size_t size);

  std::string* out_;
  char* at_;
  char* end_;
};

}  // namespace com::zarq::kvr::python

#endif
