#ifndef KVR_TESTS_FUZZ_FUZZ_TARGET_H
#define KVR_TESTS_FUZZ_FUZZ_TARGET_H

// A fuzz target is one file tests/fuzz/<name>_fuzz.cpp holding a one-time set-up, a function
// that takes one input, and a seed maker that writes a few inputs with the project's own
// encoders, all three named to KVR_FUZZ_TARGET(<name>, ...). Built for libFuzzer
// (KVR_FUZZ_ENGINE) the file is a fuzzer of its own; in the ordinary build it registers itself
// with the corpus replay test and the seed writer. Its corpus lives in tests/fuzz/corpus/<name>.
//
// An input function checks what must hold for every input with KVR_FUZZ_CHECK; a failed check
// stops the process, so libFuzzer keeps the input as a crash and the replay test fails naming
// the corpus file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvr_fuzz {

class SeedSink {
 public:
  virtual ~SeedSink() = default;
  // One seed; `name` (letters, digits, '_' and '-') becomes part of its file name.
  virtual void Add(const std::string& name, const std::string& bytes) = 0;
};

using InitFn = void (*)();
using RunFn = void (*)(const uint8_t* data, size_t size);
using SeedFn = void (*)(SeedSink& sink);

struct Target {
  const char* name;
  InitFn init;
  RunFn run;
  SeedFn seeds;
};

// The registered targets, in no particular order (ordinary build only).
bool Register(const Target& target);
const std::vector<Target>& Targets();

// The input being fed, named in a failure report (the replay sets it; libFuzzer names its own).
void SetCurrentInput(const std::string& name);

[[noreturn]] void Fail(const char* what, const char* file, int line);

// Keeps the library's log lines (and the protobuf library's parse complaints) out of the
// fuzzer's output: fuzzing feeds millions of bad inputs, each of which logs. A libFuzzer run
// also sends stdout to /dev/null.
void QuietLogs();

// Takes an input apart front to back; past the end every read gives zero or empty.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte();
  uint32_t BigEndian32();
  std::string Bytes(size_t n);
  std::string Rest();

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace kvr_fuzz

#define KVR_FUZZ_CHECK(condition)                                       \
  do {                                                                  \
    if (!(condition)) ::kvr_fuzz::Fail(#condition, __FILE__, __LINE__); \
  } while (0)

#ifdef KVR_FUZZ_ENGINE
#define KVR_FUZZ_TARGET(name, init, run, seeds)                             \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                      \
    init();                                                                 \
    return 0;                                                               \
  }                                                                         \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    run(data, size);                                                        \
    return 0;                                                               \
  }                                                                         \
  [[maybe_unused]] static const ::kvr_fuzz::SeedFn kvr_fuzz_seeds_##name = seeds;
#else
#define KVR_FUZZ_TARGET(name, init, run, seeds)                   \
  [[maybe_unused]] static const bool kvr_fuzz_registered_##name = \
      ::kvr_fuzz::Register({#name, init, run, seeds});
#endif

#endif
