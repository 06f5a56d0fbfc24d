#include "module/run_texts.h"

namespace com::zarq::kvr::python {

namespace {

// Bounds of the texts that wait: enough to spread one hold of the lock over many calls, few
// enough that the first of them is not kept long.
constexpr size_t kMaxTexts = 32;
constexpr size_t kMaxBytes = 256 << 10;
// A buffer above this is let go after use, so a huge message does not pin its size.
constexpr size_t kKeptCapacity = 64 << 10;

thread_local RunTexts run_texts;

}  // namespace

RunTexts& RunTexts::OfThisThread() { return run_texts; }

std::string& RunTexts::Next() {
  if (count_ == texts_.size()) texts_.emplace_back();
  std::string& text = texts_[count_].text;
  text.clear();
  return text;
}

bool RunTexts::Add(DataOperation operation, const char* name) {
  Text& text = texts_[count_++];
  text.operation = operation;
  text.name = name;
  bytes_ += text.text.size();
  return count_ >= kMaxTexts || bytes_ >= kMaxBytes;
}

void RunTexts::Clear() {
  for (size_t i = 0; i < count_; ++i) {
    if (texts_[i].text.capacity() > kKeptCapacity) std::string().swap(texts_[i].text);
  }
  count_ = 0;
  bytes_ = 0;
}

}  // namespace com::zarq::kvr::python
