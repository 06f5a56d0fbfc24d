// A host's process exits while its threads are inside the library; a session the host made ends
// inside a callback, at a thread's end, or by the exit.
#include <sys/wait.h>

#include <algorithm>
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

// A session (NetWrapper) that the host made ends inside a callback, on a thread of the library, or
// by an exit called inside a callback (tests/client/hosts/session_end_host.cpp), wherever the host
// holds it. Where its end would not wait for the calling thread, it waits for its own threads and
// calls as anywhere else. Inside its own callback or on its own thread (where its end would wait
// for that very thread) it is an ordinary end all the same: it returns, and the rest of it is done
// once the calling thread has left the session; so an exit there ends with the status given to
// exit, and a delete there returns, after which the session's threads end. The host runs with
// freed memory filled with a pattern, and its exit goes on for 300 ms after the session's end: a
// thread of the session that went on with what the end or the host freed would crash meanwhile.
// Its threads share one heap, so that a session made after another's end, on any thread, is
// likely made where that one was. Two ends at once (a callback that closes the session and then
// uses its handler, another that deletes the handler with the session) both return, and the
// delete returns only once the closing callback has: the handler may go once any delete returns.
// A login that a fork carried into the child from its OnLoginSuccess reports nothing more there.
struct SessionEndCase {
  const char* name;  // the host's case
  std::string session_script;
  // Whether the host's other client logs in, to the server that pushes records.
  bool market;
  // The status the host is given, and ends with (exit, or a return from main).
  int status;
  // Where the host holds the session.
  const char* holder = "unique";
};

void PrintTo(const SessionEndCase& c, std::ostream* out) { *out << c.name << " " << c.holder; }

class SessionEndStatusTest : public ::testing::TestWithParam<SessionEndCase> {};

TEST_P(SessionEndStatusTest, TheProcessEndsAsTheHostSays) {
  const SessionEndCase& c = GetParam();
#ifdef KVR_THREAD_SANITIZER_BUILD
  if (std::string(c.name).rfind("exit-", 0) == 0) {
    GTEST_SKIP() << "the exit leaves the session's threads running, which ThreadSanitizer reports "
                    "as leaked threads";
  }
#endif
#ifdef KVR_SANITIZER_BUILD
  if (std::string(c.name).rfind("fork-", 0) == 0) {
    GTEST_SKIP() << "a sanitizer's allocator is not fork-safe here: the forked child may hang";
  }
#endif
  std::vector<std::string> servers = {"--server", "s1:plain:" + c.session_script};
  if (c.market) {
    servers.insert(servers.end(),
                   {"--server", "m1:plain:" + data_script("push:1000000/rate:2000/push-at:login")});
  }
  TestGateway gateway(servers);
  ASSERT_TRUE(gateway.ready());
  // A hang (an end that waits for its own thread) fails within the bound.
  const HostRun run =
      run_host({KVR_SESSION_END_HOST_PATH, c.name, std::to_string(gateway.port("s1")),
                std::to_string(gateway.port("m1")), std::to_string(c.status), c.holder},
               30s, {"MALLOC_PERTURB_=165", "MALLOC_ARENA_MAX=1"});
  ASSERT_TRUE(run.ended) << "the host did not end within 30 s\n" << run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << "the host was ended by signal " << WTERMSIG(run.status)
                                     << "\n"
                                     << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), c.status) << run.output;
}

// The session's first connection logs in, its second is refused; or the server ends the first
// after 300 ms and pushes records on the relogin's.
const std::string kRefusedAgain = data_script("") + ";login-refuse=401/refused";
const std::string kEndedAndRelogged =
    "data-login,sleep=300,close;" + data_script("push:1000000/rate:5000/push-at:login");
// The same, and the next login after the relogin's is refused.
const std::string kRelogAndRefuse =
    "data-login,sleep=300,close;data-login,serve=0/500;login-refuse=401/refused";

INSTANTIATE_TEST_SUITE_P(
    Ends, SessionEndStatusTest,
    ::testing::Values(
        SessionEndCase{"exit-in-other-client", data_script(""), true, 0},
        SessionEndCase{"exit-in-login-failed", kRefusedAgain, false, 1},
        SessionEndCase{"exit-in-reconnect", kEndedAndRelogged, false, 7},
        SessionEndCase{"exit-in-relogin-success", kEndedAndRelogged, false, 8},
        SessionEndCase{"exit-in-login-success", data_script(""), false, 10, "member"},
        SessionEndCase{"exit-in-reconnect", kEndedAndRelogged, false, 11, "member"},
        SessionEndCase{"exit-in-login-success", data_script(""), false, 12, "shared"},
        SessionEndCase{"exit-in-reconnect", kEndedAndRelogged, false, 13, "shared"},
        SessionEndCase{"exit-in-login-success", data_script(""), false, 14, "late-thread-local"},
        SessionEndCase{"thread-local-end", data_script(""), true, 0},
        SessionEndCase{"fresh-in-callback", data_script(""), true, 9},
        SessionEndCase{"delete-in-login-failed", kRefusedAgain, false, 15},
        SessionEndCase{"delete-in-reconnect", kEndedAndRelogged, false, 16},
        SessionEndCase{"delete-in-reconnect", kEndedAndRelogged, false, 19, "derived"},
        SessionEndCase{"exit-in-reconnect", kEndedAndRelogged, false, 20, "derived"},
        SessionEndCase{"heartbeat-holder-close", kEndedAndRelogged, false, 17},
        SessionEndCase{"heartbeat-holder-close-in-callback", kEndedAndRelogged, true, 18},
        SessionEndCase{"heartbeat-holder-fresh", kEndedAndRelogged, false, 21},
        SessionEndCase{"delete-beside-login-success", data_script(""), false, 22, "self"},
        SessionEndCase{"delete-beside-reconnect", kRelogAndRefuse, false, 23, "self"},
        SessionEndCase{"delete-from-outside", data_script(""), false, 24, "self"},
        SessionEndCase{"delete-beside-login-success", data_script(""), false, 25, "host-object"},
        SessionEndCase{"delete-beside-reconnect", kRelogAndRefuse, false, 26, "host-object"},
        SessionEndCase{"close-beside-delete", kRelogAndRefuse, false, 27},
        SessionEndCase{"close-then-use-beside-delete", data_script(""), false, 28, "self"},
        SessionEndCase{"close-then-use-beside-delete", data_script(""), false, 29, "host-object"},
        SessionEndCase{"close-then-use-in-reconnect", kRelogAndRefuse, false, 30, "self"},
        SessionEndCase{"close-then-use-in-reconnect", kRelogAndRefuse, false, 31, "host-object"},
        SessionEndCase{"fork-in-login-success", data_script(""), false, 32}),
    [](const auto& info) {
      std::string name = info.param.name;
      if (std::string(info.param.holder) != "unique") name += std::string("-") + info.param.holder;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace kvr_test
