#include "platform/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

#include "platform/mutex.h"
#include "platform/process_wide.h"

namespace com::zarq::kvr::gateway::platform {

namespace {

constexpr const char* kUtf8 = "UTF-8";
constexpr const char* kCp936 = "CP936";

std::string_view up_to_nul(std::string_view text) {
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Length of the well-formed UTF-8 sequence at the start of `in`, or 1 when it is malformed,
// so that one unconvertible character yields one replacement, not one per byte.
size_t utf8_sequence_length(const unsigned char* in, size_t left) {
  const unsigned char lead = in[0];
  size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (length > left) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((in[i] & 0xC0) != 0x80) return 1;
  }
  return length;
}

// One direction's converter, opened once: opening one takes the C library's converter lock,
// which a thread of the parent (the host's own too) may have held at a fork, and the child would
// wait for it for good.
//
// Threads: any thread converts; one conversion at a time, under the converter's lock.
class Converter {
 public:
  Converter(const char* to, const char* from, std::string_view replacement, bool source_is_utf8)
      : cd_(iconv_open(to, from)), replacement_(replacement), source_is_utf8_(source_is_utf8) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts all of `text` up to its first NUL into `out`; false when the system lacks the
  // converter.
  bool Convert(std::string_view text, std::string& out) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    std::lock_guard<Mutex> guard(lock_);
    out = Run(up_to_nul(text));
    return true;
  }

  Mutex& lock() { return lock_; }

 private:
  // Converts all of `in`; a bad character in UTF-8 input is skipped whole.
  std::string Run(std::string_view in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // from the initial shift state
    std::string out;
    out.reserve(in.size() * 2 + 4);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char buffer[1024];
    while (src_left > 0) {
      char* dst = buffer;
      size_t dst_left = sizeof(buffer);
      const size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      const int error = errno;
      out.append(buffer, dst - buffer);
      if (rc != static_cast<size_t>(-1)) break;
      if (error == E2BIG) continue;
      out.append(replacement_);
      if (error != EILSEQ) break;  // EINVAL: a character cut off at the end of the input
      // Not representable in the target, or malformed.
      const size_t skip =
          source_is_utf8_
              ? utf8_sequence_length(reinterpret_cast<const unsigned char*>(src), src_left)
              : 1;
      src += skip;
      src_left -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    }
    return out;
  }

  const iconv_t cd_;  // never closed: conversions may run at exit
  const std::string_view replacement_;
  const bool source_is_utf8_;
  Mutex lock_;
};

// Never destroyed: conversions may run at exit. Opened at load, so that no child opens one. The
// forking thread holds both converters' locks across the fork (no thread holds one across a wait
// for another), so that the child finds each converter between conversions and its lock free.
struct Converters {
  Converter to_cp936{kCp936, kUtf8, "?", true};
  Converter to_utf8{kUtf8, kCp936, "\xEF\xBF\xBD", false};

  // Both, for a fork.
  void lock() {
    to_cp936.lock().lock();
    to_utf8.lock().lock();
  }
  void unlock() {
    to_utf8.lock().unlock();
    to_cp936.lock().unlock();
  }
};

Converters& converters() {
  return ProcessWide<ForkLock::kCodePage, Converters, AtFork::kHold>::get();
}

}  // namespace

bool utf8_to_cp936(std::string_view utf8, std::string& out) {
  return converters().to_cp936.Convert(utf8, out);
}

bool cp936_to_utf8(std::string_view cp936, std::string& out) {
  return converters().to_utf8.Convert(cp936, out);
}

}  // namespace com::zarq::kvr::gateway::platform
