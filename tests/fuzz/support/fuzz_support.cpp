/*
 * Holds what the fuzz targets share: a list of registered targets, failure reporting, log
 * silencing and a reader that splits one input into fields. Targets are added with Register and
 * read back through Targets. SetCurrentInput records a name so that Fail can name the input that
 * broke a check. InputReader hands out bytes front to back and never reads past the end: a field
 * past the end reads as zeros or comes back short.
 */
#include <google/protobuf/stubs/logging.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_target.h"
#include "kvr_gateway/log.h"

namespace kvr_fuzz {

namespace {

// A function-local static is built on its first call, so Register works even when it runs during
// another file's static initialization.
std::vector<Target>& registry() {
  static std::vector<Target> targets;
  return targets;
}

std::string& current_input() {
  static std::string name;
  return name;
}

}  // namespace

// Returns a value so that a namespace-scope initializer can hold the call.
bool Register(const Target& target) {
  registry().push_back(target);
  return true;
}

const std::vector<Target>& Targets() { return registry(); }

void SetCurrentInput(const std::string& name) { current_input() = name; }

void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)", what, file, line);
  // The input name is printed only when one was set; an empty name adds nothing.
  if (!current_input().empty()) std::fprintf(stderr, " on input %s", current_input().c_str());
  std::fprintf(stderr, "\n");
  // Aborting, rather than returning, ends the run at the first failed check.
  std::abort();
}

void QuietLogs() {
  com::zarq::kvr::gateway::close_cout_log();
  com::zarq::kvr::gateway::close_file_log();
  // A null handler makes protobuf discard its own log messages.
  google::protobuf::SetLogHandler(nullptr);
#ifdef KVR_FUZZ_ENGINE
  // Some parsers print what they read; libFuzzer reports on stderr. (The replay keeps stdout
  // for its test runner.)
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("stdout");
#endif
}

// Past the end this returns 0 and leaves the position unchanged, so later reads also yield zeros.
uint8_t InputReader::Byte() { return at_ < size_ ? data_[at_++] : 0; }

uint32_t InputReader::BigEndian32() {
  uint32_t value = 0;
  // The first byte becomes the most significant. With only 0x12 0x34 left, the missing bytes read
  // as 0, giving 0x12340000.
  for (int i = 0; i < 4; ++i) value = (value << 8) | Byte();
  return value;
}

std::string InputReader::Bytes(size_t n) {
  // Takes the smaller of n and what is left, so asking for too much returns the rest and never
  // reads beyond size_.
  const size_t take = n < size_ - at_ ? n : size_ - at_;
  std::string bytes(reinterpret_cast<const char*>(data_ + at_), take);
  at_ += take;
  return bytes;
}

std::string InputReader::Rest() { return Bytes(size_ - at_); }

}  // namespace kvr_fuzz
