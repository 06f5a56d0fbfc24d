#ifndef KVR_TESTS_SUPPORT_BOUNDED_WAIT_H
#define KVR_TESTS_SUPPORT_BOUNDED_WAIT_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace kvr_test {

// Waits for the result of a call that may never return. Past `bound` the call is taken as
// deadlocked and the test process ends at once with a report: its stuck threads could be
// neither joined nor left running while the test's objects are destroyed, so the test would
// otherwise hang until the runner's own time-out.
template <typename Future>
void ready_or_exit(Future& result, std::chrono::milliseconds bound, const char* what) {
  if (result.wait_for(bound) == std::future_status::ready) return;
  std::fprintf(stderr, "FAILED: %s did not return within %lld ms: deadlock\n", what,
               static_cast<long long>(bound.count()));
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace kvr_test

#endif
