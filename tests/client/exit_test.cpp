// A host's process exits while its threads are inside the library.
#include <string>

#include "client/client_test_support.h"
#include "support/host_process.h"
#include "support/sanitizer_build.h"

namespace kvr_test {
namespace {

// exit(0) from a host's main thread while six of its threads log in, subscribe and close
// (tests/client/hosts/exit_host.cpp), at a moment that differs from run to run: every run ends
// with status 0, none by a signal. A login during the exit fails with a code instead of starting
// a thread that ACE's exit-time teardown pulls out from under it, and a login under way meanwhile
// still finds OpenSSL's state there to encode its password.
TEST(ExitHost, ExitWhileThreadsLogInSubscribeAndClose) {
#ifdef KVR_THREAD_SANITIZER_BUILD
  GTEST_SKIP() << "the exit leaves the host's sessions running, which ThreadSanitizer reports as "
                  "leaked threads, and ACE's exit-time teardown destroys its own locks while those "
                  "threads, ending or joining, take them inside ACE";
#endif
  auto gateway = std::make_unique<TestGateway>(std::vector<std::string>{
      "--server", "d1:plain:" + data_script("push:1000000/rate:2000/push-at:login/sub:accept")});
  ASSERT_TRUE(gateway->ready());
  const std::string port = std::to_string(gateway->port("d1"));
  for (int run = 0; run < 20; ++run) {
    const int delay_ms = run * 37 % 300;
    SCOPED_TRACE("run " + std::to_string(run) + ", exit " + std::to_string(delay_ms) +
                 " ms after the first login");
    // Every run, whatever the one before it gave: how many of them fail tells too.
    expect_host_succeeds({KVR_EXIT_HOST_PATH, port, "6", std::to_string(delay_ms)}, 60s);
  }
}

// exit(0) met by a thread start of the library that takes 1.5 s to get through ACE's thread
// adapter (tests/client/hosts/slow_thread_start.cpp, standing in for a starved machine): the
// library's exit handler waits for it, so ACE's exit-time teardown does not begin under it, and
// the process ends with status 0 (4 when no start met the exit).
TEST(ExitHost, ExitWaitsForAThreadStartUnderWay) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's runtime must come first among the host's libraries: the slow "
                  "start cannot be preloaded before it";
#endif
  auto gateway = std::make_unique<TestGateway>(std::vector<std::string>{
      "--server", "d1:plain:" + data_script("push:1000000/rate:2000/push-at:login/sub:accept")});
  ASSERT_TRUE(gateway->ready());
  expect_host_succeeds({KVR_EXIT_HOST_PATH, std::to_string(gateway->port("d1")), "6", "100"}, 60s,
                       {std::string("LD_PRELOAD=") + KVR_SLOW_THREAD_START_PATH});
}

}  // namespace
}  // namespace kvr_test
