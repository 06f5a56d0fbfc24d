#include "module/run_texts.h"

#include <algorithm>

namespace com::zarq::kvr::python {

namespace {

// Bounds of the texts that wait. A turn at the lock should last about kTurn: long enough that
// the pause between two workers' turns (tens of microseconds while the next one is woken) costs
// little, short enough that the last text of a turn is not kept long, nor its thread from
// stopping when the client closes. How many texts that is, each thread learns from the calls of
// its last turn, starting from kFirstTexts.
constexpr std::chrono::microseconds kTurn{1000};
constexpr size_t kFirstTexts = 32;
constexpr size_t kMaxTexts = 256;
constexpr size_t kMaxBytes = 256 << 10;
// A buffer above this is let go after use, so that neither a huge message nor many large ones
// pin memory: the buffers kept stay within kMaxTexts times this.
constexpr size_t kKeptCapacity = 16 << 10;

thread_local RunTexts run_texts;

}  // namespace

RunTexts::RunTexts() : limit_(kFirstTexts) {}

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
  return count_ >= limit_ || bytes_ >= kMaxBytes;
}

void RunTexts::Took(size_t calls, std::chrono::nanoseconds time) {
  if (calls == 0) return;
  const auto each = std::max<std::chrono::nanoseconds::rep>(1, time.count() / calls);
  const auto fit = std::chrono::nanoseconds(kTurn).count() / each;
  limit_ = static_cast<size_t>(std::clamp<std::chrono::nanoseconds::rep>(fit, 1, kMaxTexts));
}

void RunTexts::Clear() {
  for (size_t i = 0; i < count_; ++i) {
    if (texts_[i].text.capacity() > kKeptCapacity) std::string().swap(texts_[i].text);
  }
  count_ = 0;
  bytes_ = 0;
}

}  // namespace com::zarq::kvr::python
