// In the child of a fork, a client made before it belongs to the parent: every call on it returns
// at once and touches nothing, so the parent's session goes on as if there were no child.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "client/client_test_support.h"
#include "support/child_environment.h"
#include "support/sanitizer_build.h"
#include "support/temp_dir.h"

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
  TempDir dir;
  const std::string log = (dir.path() / "host.log").string();
  std::vector<std::string> args = {KVR_FORK_AT_FIRST_USE_HOST_PATH};
  std::vector<char*> argv = exec_pointers(args);
  // After fork only exec-safe calls run.
  const pid_t host = fork();
  if (host == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(host, 0) << "fork failed";
  int status = 0;
  const bool ended = wait_child(host, 60s, &status);
  std::stringstream output;
  output << std::ifstream(log).rdbuf();
  ASSERT_TRUE(ended) << "the host did not end within 60 s\n" << output.str();
  ASSERT_TRUE(WIFEXITED(status)) << "the host was ended by signal " << WTERMSIG(status) << "\n"
                                 << output.str();
  EXPECT_EQ(WEXITSTATUS(status), 0) << output.str();
#endif
}

}  // namespace
}  // namespace kvr_test
