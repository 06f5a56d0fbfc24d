// Linked into every product of a ThreadSanitizer build. The runtime starts a thread of its own
// at the first thread creation; starting a thread while loading makes that happen before any
// test takes the process's thread count as its baseline.
#include <thread>

namespace {

[[maybe_unused]] const bool g_runtime_thread_started = [] {
  std::thread([] {}).join();
  return true;
}();

}  // namespace
