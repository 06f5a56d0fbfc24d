// In the child of a fork, a client made before it belongs to the parent: every call on it returns
// at once and touches nothing, so the parent's session goes on as if there were no child. And no
// child waits for a lock that a thread of the parent held at the fork, nor for a thread of the
// parent's after a callback it was forked in returns.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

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

// Forks once, when armed, inside the callback it is called from, in this process only; the child
// goes on from there, returning from the callback.
class ForkOnce {
 public:
  void arm() { armed_.store(true); }
  void fork_if_armed() {
    if (getpid() != parent_ || !armed_.exchange(false)) return;
    const pid_t pid = fork();
    if (pid != 0) child_.store(pid);
  }
  // The child, once forked (bounded; 0 when no fork came, -1 when it failed).
  pid_t wait_forked() const {
    for (int waited = 0; child_.load() == 0 && waited < 2000; ++waited) {
      std::this_thread::sleep_for(10ms);
    }
    return child_.load();
  }

 private:
  const pid_t parent_ = getpid();
  std::atomic<bool> armed_{false};
  std::atomic<pid_t> child_{0};
};

class ForkingHandle : public RecordingHandle {
 public:
  explicit ForkingHandle(ForkOnce& fork) : fork_(fork) {}
  void OnMarketData(const model::MarketData& data) override {
    RecordingHandle::OnMarketData(data);
    fork_.fork_if_armed();
  }
  void OnLoginSuccess() override {
    RecordingHandle::OnLoginSuccess();
    fork_.fork_if_armed();
  }

 private:
  ForkOnce& fork_;
};

// Output buffered in the parent and not written yet, as a host's may be at a fork: a child that
// flushed the stdio buffers it inherited would write it a second time.
class PendingOutput {
 public:
  static constexpr const char* kText = "the parent's pending output";
  PendingOutput() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_fd_ = fds[0];
    out_ = fdopen(fds[1], "w");
    if (out_ == nullptr) return;
    std::setvbuf(out_, nullptr, _IOFBF, 4096);
    std::fputs(kText, out_);
  }
  ~PendingOutput() {
    if (out_ != nullptr) std::fclose(out_);
    if (read_fd_ >= 0) close(read_fd_);
  }
  // Lets the parent write it, then gives what the pipe got: the text once, unless a child
  // flushed it too.
  std::string WrittenOnce() {
    if (out_ == nullptr) return "no pipe";
    std::fclose(out_);
    out_ = nullptr;
    std::string written;
    char buffer[256];
    for (ssize_t n; (n = read(read_fd_, buffer, sizeof buffer)) > 0;) written.append(buffer, n);
    return written;
  }

 private:
  int read_fd_ = -1;
  FILE* out_ = nullptr;
};

// The thread of the library whose callback forks.
enum class LibraryThread {
  kWorker,     // OnMarketData
  kLogThread,  // the host's log sink
  kHeartbeat,  // a relogin's OnLoginSuccess
};

struct LibraryThreadCase {
  const char* name;
  LibraryThread thread;
};

class ForkInLibraryThread : public ForkedChildTest,
                            public ::testing::WithParamInterface<LibraryThreadCase> {
 protected:
  void TearDown() override {
    LogCapture::instance().set_hook(nullptr);
    ForkedChildTest::TearDown();
  }
};

// A child forked inside a callback that a thread of the library runs, whose callback returns
// into that thread (its only one), ends there with status 0, running no exit handler and
// flushing no stdio buffer: it neither waits for what the parent's threads would bring (the
// worker's records, the next log line, the relogin's link) nor writes the parent's output. One
// still there after 10 s is killed and fails the test.
TEST_P(ForkInLibraryThread, TheChildEndsWhenTheCallbackReturns) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe here: the forked child may hang";
#endif
  const LibraryThread thread = GetParam().thread;
  // Shared with the log thread's hook, which may still run once the test has returned.
  const auto fork_once = std::make_shared<ForkOnce>();
  ForkingHandle handle(*fork_once);
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle);
  std::unique_ptr<TestGateway> gateway;
  if (thread == LibraryThread::kWorker) {
    gateway = start_data_server(data_script("push:1000000/rate:500/push-at:login"));
  } else if (thread == LibraryThread::kHeartbeat) {
    // The first connection ends once it has answered a subscription: the session logs in again.
    gateway = start_data_server(data_script("sub:accept/close-after-sub:1") + ";" +
                                data_script("sub:accept"));
  }
  if (gateway != nullptr) ASSERT_EQ(login(client, *gateway), 0);
  const std::string mark = "a line to fork in, " + std::to_string(getpid());
  LogCapture::instance().set_hook([fork_once, mark](const std::string& line) {
    if (line.find(mark) != std::string::npos) fork_once->fork_if_armed();
  });
  PendingOutput pending;
  fork_once->arm();
  if (thread == LibraryThread::kLogThread) gw::debug_print("%s", mark.c_str());
  if (thread == LibraryThread::kHeartbeat) {
    model::SubscribeAll all;
    client.SubscribeAll(model::ADD, &all);
  }
  const pid_t child = fork_once->wait_forked();
  ASSERT_GT(child, 0) << "no callback forked";
  int status = 0;
  ASSERT_TRUE(wait_child(child, 10s, &status)) << "the child did not end";
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pending.WrittenOnce(), PendingOutput::kText) << "the child flushed its stdio buffers";
}

INSTANTIATE_TEST_SUITE_P(
    ForkedChildTest, ForkInLibraryThread,
    ::testing::Values(LibraryThreadCase{"WorkerOnMarketData", LibraryThread::kWorker},
                      LibraryThreadCase{"LogThreadSink", LibraryThread::kLogThread},
                      LibraryThreadCase{"ReloginOnLoginSuccess", LibraryThread::kHeartbeat}),
    [](const ::testing::TestParamInfo<LibraryThreadCase>& info) {
      return std::string(info.param.name);
    });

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
