// In the child of a fork, a client made before it belongs to the parent: every call on it returns
// at once and touches nothing, so the parent's session goes on as if there were no child. And no
// child waits for a lock that a thread of the parent held at the fork.
#include <sys/wait.h>
#include <unistd.h>

#include "client/client_test_support.h"
#include "support/host_process.h"
#include "support/sanitizer_build.h"

namespace kvr_test {
namespace {

class ForkedChildTest : public ClientTest {};

TEST_F(ForkedChildTest, TheParentsClientIsNotTouchedByTheChild) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe here: the forked child may hang";
#endif
  auto gateway = start_data_server(data_script("push:1000000/rate:500/push-at:login"));
  auto* client = new gw::KvrGatewayClient();
  client->RegistHandle(&handle_);
  ASSERT_EQ(login(*client, *gateway), 0);
  ASSERT_TRUE(handle_.wait_records(50));

  const pid_t child = fork();
  if (child == 0) {
    // In the child: no gtest, only the exit status tells. A call that hung is ended by the alarm.
    alarm(10);
    int failures = 0;
    const auto expect = [&failures](bool held) { failures += held ? 0 : 1; };
    client->Close();  // shuts down no socket the parent shares, joins no thread
    model::SubscribeAll all;
    expect(client->SubscribeAll(model::ADD, &all) == gw::ERR_START_HANDLE_THREAD);
    expect(client->RequestPlayback({"600000.SH"}, "20240101000000", "20240102000000",
                                   model::MD_TICK, model::NO_EXRIGHTS,
                                   true) == gw::ERR_START_HANDLE_THREAD);
    expect(client->Login("user", "secret") == gw::ERR_START_HANDLE_THREAD);
    delete client;  // nor does its destruction
    _exit(failures);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_TRUE(wait_child(child, 15s, &status)) << "the forked child did not end within 15 s";
  ASSERT_TRUE(WIFEXITED(status)) << "the forked child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "calls in the child that did not return -2103";

  // The parent's records keep coming on its first stream, which nobody dropped or replaced.
  const size_t before = handle_.records().size();
  EXPECT_TRUE(handle_.wait_records(before + 200));
  EXPECT_EQ(count_events(*gateway, "login d1"), 1);
  EXPECT_EQ(count_events(*gateway, "eof d1"), 0);
  EXPECT_EQ(handle_.count("reconnect"), 0);
  delete client;
}

// A host forks while two of its threads are inside the process's first Instance() of each
// factory (held there by the host's operator new): the child's factory calls return at once, as
// a forked child's do. The host is a process of its own, so that those calls are the first.
TEST(ForkedChildHost, FactoryCallsReturnWhenAThreadWasInsideTheFirstOne) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe here, and its runtime owns operator "
                  "new, which the host replaces";
#else
  expect_host_succeeds({KVR_FORK_AT_FIRST_USE_HOST_PATH}, 60s);
#endif
}

// A host forks every few milliseconds while its other threads use the library
// (tests/client/hosts/forking_host.cpp says how in each mode), and each child calls what they
// were calling: none may wait for a lock one of them held at the fork. The child of a parent
// that never set up sets up and makes a client of each factory, while a parent's thread was in
// Instance or Uninstance, or held a factory's mutex across a call (or the forking thread held
// both); it logs, and the sink the parent registered gets its line; every operation on a client
// the parent made itself, while the parent's threads call them, returns ERR_START_HANDLE_THREAD
// at once, and its Close and destruction touch nothing. The child of a set-up
// parent sets the encode key, and converts text, while the parent's threads were doing so. And
// no fork waits for a console line that init_env writes to a standard output nobody reads.
struct ForkingHostCase {
  const char* mode;
  int rounds;
};

class ForkingHost : public ::testing::TestWithParam<ForkingHostCase> {};

TEST_P(ForkingHost, NoChildWaitsForALockOfTheParentsThreads) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe here: the forked child may hang";
#else
  expect_host_succeeds({KVR_FORKING_HOST_PATH, GetParam().mode, std::to_string(GetParam().rounds)},
                       240s);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    ForkedChildHost, ForkingHost,
    ::testing::Values(ForkingHostCase{"instance", 100}, ForkingHostCase{"holds-mutex", 100},
                      ForkingHostCase{"sink", 30}, ForkingHostCase{"encode-key", 100},
                      ForkingHostCase{"conversions", 100}, ForkingHostCase{"host-client", 100},
                      ForkingHostCase{"slow-console", 5}),
    [](const ::testing::TestParamInfo<ForkingHostCase>& info) {
      std::string name = info.param.mode;
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

}  // namespace
}  // namespace kvr_test
