#include "json/text_sink.h"

#include <algorithm>

namespace com::zarq::kvr::python {

namespace {

// The room made at the start: the kept capacity up to this much, so a string that once held a
// huge text does not zero-fill all of it for every small one.
constexpr size_t kFirstRoomMax = 16 << 10;
constexpr size_t kFirstRoomMin = 512;

}  // namespace

TextSink::TextSink(std::string* out) : out_(out) {
  out_->clear();
  out_->resize(std::max(kFirstRoomMin, std::min(out_->capacity(), kFirstRoomMax)));
  at_ = &(*out_)[0];
  end_ = at_ + out_->size();
}

char* TextSink::Grow(size_t size) {
  const size_t used = static_cast<size_t>(at_ - out_->data());
  out_->resize(std::max(out_->size() * 2, used + size));
  at_ = &(*out_)[used];
  end_ = &(*out_)[0] + out_->size();
  return at_;
}

void TextSink::Finish() { out_->resize(static_cast<size_t>(at_ - out_->data())); }

}  // namespace com::zarq::kvr::python
