// The process's set-up as several threads and a forked child meet it: finis at once while a
// session runs, and a child of fork() that finds the parent's session or a transition under way.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "client/client_test_support.h"
#include "csharp/include/kvr_gateway_csharp.h"
#include "csharp/src/csharp_handle.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/client_lease.h"
#include "process/lifetime/process_state.h"
#include "support/bounded_wait.h"
#include "support/child_environment.h"
#include "support/console_tap.h"
#include "support/proc_entries.h"
#include "support/sanitizer_build.h"

namespace kvr_test {
namespace {

class ProcessTest : public ClientTest {
 protected:
  // The factory's client, logged in to the gateway's data server, with records flowing to
  // handle_.
  gw::KvrGatewayClient* factory_session(const TestGateway& gateway) {
    auto* client = dynamic_cast<gw::KvrGatewayClient*>(
        gw::ClientFactory::Instance()->CreateClient(false, nullptr));
    EXPECT_NE(client, nullptr);
    if (client == nullptr) return nullptr;
    client->RegistHandle(&handle_);
    EXPECT_EQ(login(*client, gateway), 0);
    EXPECT_TRUE(handle_.wait_records(20));
    return client;
  }
};

// fini_env from three threads at once while records flow and two more threads request through
// leases: one ends the set-up, the others return; nothing is delivered afterwards, and the next
// init_env and login work.
TEST_F(ProcessTest, FinisFromSeveralThreadsAtOnce) {
  auto gateway = start_data_server(data_script("push:1000000/rate:2000/push-at:login/sub:accept"));
  ASSERT_NE(factory_session(*gateway), nullptr);
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      while (!stop) {
        gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
        if (!lease) continue;
        model::SubscribeAll all;
        EXPECT_LE(lease->SubscribeAll(model::ADD, &all), 0);
      }
    });
  }
  std::vector<std::future<void>> finis;
  for (int i = 0; i < 3; ++i) {
    finis.push_back(std::async(std::launch::async, [&] {
      while (!go) std::this_thread::yield();
      if (gw::try_fini_env()) ++ran;
    }));
  }
  go = true;
  for (auto& fini : finis) ready_or_exit(fini, 20s, "a fini beside two others");
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(gw::ClientFactory::client_, nullptr);
  const size_t delivered = handle_.records().size();
  EXPECT_FALSE(handle_.wait_records(delivered + 1, 300ms));

  ASSERT_NO_FATAL_FAILURE(prepare_protocol_env({{"thread_sleep_time", 1000}}));
  ASSERT_NE(factory_session(*gateway), nullptr);
  gw::ClientFactory::Uninstance();
}

// A fini on the host's thread waits for a worker whose callback calls init_env: that init is
// refused at once (the fini holds the process's set-up while it waits for the callback), and
// the fini ends the set-up.
TEST_F(ProcessTest, AnInitFromACallbackDuringAFiniIsRefused) {
  auto gateway = start_data_server(data_script("push:1000000/rate:2000/push-at:login"));
  std::promise<void> in_callback;
  std::promise<void> init_returned;
  std::atomic<int> records{0};
  handle_.set_on_market_data([&] {
    if (++records != 30) return;  // after the session's first records
    in_callback.set_value();
    // Until the fini holds the process's set-up and waits for this callback (bounded: a fini
    // that never comes fails the test below).
    for (int i = 0; i < 4000 && gw::process_state() != gw::ProcessState::kEnding; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    gw::init_env();
    init_returned.set_value();
  });
  ASSERT_NE(factory_session(*gateway), nullptr);
  ASSERT_EQ(in_callback.get_future().wait_for(20s), std::future_status::ready);
  auto fini = std::async(std::launch::async, [] { return gw::try_fini_env(); });
  ready_or_exit(fini, 20s, "a fini waiting for a callback that calls init_env");
  EXPECT_TRUE(fini.get());
  auto init = init_returned.get_future();
  ready_or_exit(init, 5s, "init_env from the callback");
  EXPECT_EQ(LogCapture::instance().count_containing("init_env called from inside a callback"), 1);
  EXPECT_EQ(gw::ClientFactory::Instance()->CreateClient(false, nullptr), nullptr);
  ASSERT_NO_FATAL_FAILURE(prepare_protocol_env({{"thread_sleep_time", 1000}}));
}

// A client the host made itself, logged in when fini_env comes: fini_env closes it before it ends
// the socket library, so when its server goes away after that, nothing logs it in again, starts
// a thread or calls its handler, until the next init_env, after which it logs in as before.
TEST_F(ProcessTest, FiniEnvLeavesNoClientOfTheHostRunning) {
  // The first session ends 1.5 s after its login, as a server that restarts does.
  auto gateway = start_data_server("data-login,market=for:1500/beat:100;" + data_script(""));
  const int threads = count_entries("/proc/self/task");
  auto client = std::make_unique<gw::KvrGatewayClient>();
  client->RegistHandle(&handle_);
  ASSERT_EQ(login(*client, *gateway), 0);
  auto fini = std::async(std::launch::async, [] { return gw::try_fini_env(); });
  ready_or_exit(fini, 20s, "fini_env beside a logged-in client of the host");
  EXPECT_TRUE(fini.get());
  EXPECT_FALSE(gateway->wait_event("eof d1").empty()) << "fini_env left the session open";
  EXPECT_TRUE(wait_threads(threads)) << "a thread of the client outlived fini_env";
  // Past the server's end and the heartbeat's next tries.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(events_with(*gateway, "login d1").size(), 1u) << "logged in again after fini_env";
  EXPECT_EQ(count_entries("/proc/self/task"), threads);
  EXPECT_EQ(handle_.count("reconnect"), 0);
  EXPECT_EQ(client->Login("user", "secret"), gw::ERR_START_HANDLE_THREAD);

  ASSERT_NO_FATAL_FAILURE(prepare_protocol_env({{"thread_sleep_time", 1000}}));
  EXPECT_EQ(client->Login("user", "secret"), 0);
  client.reset();
  EXPECT_TRUE(wait_threads(threads));
}

// The child of a fork() finds the parent's session, whose threads do not exist in it: every
// call, of the C++ interface and of the C one, returns a code at once and touches nothing of
// that session, and the child exits cleanly. A thread of the parent holds the host's log sink's
// lock at the fork, as one of its logging threads may: the child, which would wait for that lock
// for ever, writes no log line.
// The parent's session goes on.
TEST_F(ProcessTest, AForkedChildLeavesTheParentsSessionAlone) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe here: the forked child may hang";
#endif
  auto gateway = start_data_server(data_script("sub:accept"));
  auto* parent = dynamic_cast<gw::KvrGatewayClient*>(
      gw::ClientFactory::Instance()->CreateClient(false, nullptr));
  ASSERT_NE(parent, nullptr);
  ASSERT_EQ(login(*parent, *gateway), 0);
  std::mutex sink_lock;
  LogCapture::instance().set_hook(
      [&sink_lock](const std::string&) { std::lock_guard<std::mutex> wait_for(sink_lock); });
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    std::lock_guard<std::mutex> hold(sink_lock);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  const pid_t child = fork();
  if (child != 0) {
    release.set_value();
    holder.join();
    LogCapture::instance().set_hook(nullptr);
  }
  if (child == 0) {
    // In the child: no gtest, only the exit status tells.
    int failures = 0;
    const auto expect = [&failures](bool held) { failures += held ? 0 : 1; };
    expect(gw::ClientFactory::Instance()->CreateClient(false, nullptr) == nullptr);
    const gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
    expect(!lease && lease.code() == gw::ERR_START_HANDLE_THREAD);
    gw::KvrGatewayClient own;
    expect(own.Login("user", "secret") == gw::ERR_START_HANDLE_THREAD);
    // The C interface's exports as a C or .NET host calls them.
    expect(kvr_login("127.0.0.1", gateway->port("d1"), "user", "secret", false, nullptr, 1, "") ==
           gw::ERR_START_HANDLE_THREAD);
    expect(subscribe_all(0, nullptr, 0) == gw::ERR_START_HANDLE_THREAD);
    kvr_logout();
    csharp_fini_env();
    gw::ClientFactory::Uninstance();
    gw::ZarqClientFactory::Uninstance();
    expect(!gw::try_fini_env());
    gw::init_env();
    expect(gw::ClientFactory::Instance()->CreateClient(false, nullptr) == nullptr);
    std::exit(failures);  // the exit handlers and static destructors run, as in a host
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_TRUE(wait_child(child, 10s, &status)) << "the forked child did not end within 10 s";
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "checks that failed in the child";
  // The parent's session never noticed.
  EXPECT_EQ(gw::ClientFactory::client_, parent);
  model::SubscribeAll all;
  EXPECT_EQ(parent->SubscribeAll(model::ADD, &all), 0);
  EXPECT_EQ(count_events(*gateway, "eof d1"), 0);
  gw::ClientFactory::Uninstance();
}

// Holds the first callback (or log line) that comes once armed until released, so that a fork
// meets a thread inside it; `inside` runs first in it. Only this process's threads are held.
// Each arm begins a round: a thread held in a round waits for that round's release, so that the
// next round's arm cannot take back a release it has not seen yet.
class Gate {
 public:
  void arm(std::function<void()> inside = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++armed_;
    inside_ = std::move(inside);
  }
  void pass() {
    if (getpid() != owner_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (entered_ == armed_) return;
    const uint64_t round = armed_;
    if (inside_) inside_();
    entered_ = round;
    changed_.notify_all();
    // Bounded: a test that fails before its release leaves no thread held for good.
    changed_.wait_for(lock, 20s, [this, round] { return released_ >= round; });
  }
  bool wait_entered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s, [this] { return entered_ == armed_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = armed_;
    changed_.notify_all();
  }

 private:
  const pid_t owner_ = getpid();
  std::mutex mutex_;
  std::condition_variable changed_;
  // Rounds: the last armed, the last a thread entered, the last released.
  uint64_t armed_ = 0;
  uint64_t entered_ = 0;
  uint64_t released_ = 0;
  std::function<void()> inside_;
};

Gate& gate() {
  static Gate* const g = new Gate();
  return *g;
}

void gated_market_data(const void*, int) { gate().pass(); }

// What a host's child calls, each call's name written to `steps` before it is made, so that a
// hang names its call. The child of a set-up parent (or of one in the middle of a transition)
// is a forked child: every call returns at once, refusing. So is the child of a parent that set
// up before (only a parent that never set up leaves the child free to). Gives the number of failed
// checks.
int forked_child_calls(int steps, bool parent_set_up) {
  int failures = 0;
  const auto expect = [&failures](bool held) { failures += held ? 0 : 1; };
  const auto step = [steps](const char* name) {
    const ssize_t n = write(steps, name, std::strlen(name) + 1);
    (void)n;
  };
  const bool own = !parent_set_up;
  step("init_env");
  gw::init_env();
  step("csharp_init_env");
  csharp_init_env();
  expect((gw::process_state() == gw::ProcessState::kForkedChild) == parent_set_up);
  step("set_onmarketdata(NULL)");
  set_onmarketdata(nullptr);
  step("CreateClient");
  expect((gw::ClientFactory::Instance()->CreateClient(false, nullptr) != nullptr) == own);
  if (parent_set_up) {
    step("ClientLease::Create");
    const gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
    expect(!lease && lease.code() == gw::ERR_START_HANDLE_THREAD);
    step("subscribe_all");
    expect(subscribe_all(0, nullptr, 0) == gw::ERR_START_HANDLE_THREAD);
  }
  step("kvr_logout");
  kvr_logout();
  step("ClientFactory::Uninstance");
  gw::ClientFactory::Uninstance();
  step("fini_env");
  expect(gw::try_fini_env() == own);
  step("csharp_fini_env");
  csharp_fini_env();
  step("exit");
  return failures;
}

struct ForkedChild {
  pid_t pid = -1;
  int steps = -1;  // read end: the names of the calls the child began
};

// Forks on the calling thread; the child makes forked_child_calls and exits with its failures.
ForkedChild fork_calling(bool parent_set_up) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  std::fflush(nullptr);  // else the child's exit writes the parent's pending output again
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::exit(forked_child_calls(fds[1], parent_set_up));  // exit handlers run, as in a host
  }
  close(fds[1]);
  if (pid < 0) close(fds[0]);
  return {pid, pid < 0 ? -1 : fds[0]};
}

// The child must exit within the bound with every check held; a hung one is killed.
void expect_child_ends(const ForkedChild& child, int round) {
  ASSERT_GT(child.pid, 0) << "fork failed";
  int status = 0;
  const bool ended = wait_child(child.pid, 10s, &status);
  std::string steps;
  char buffer[256];
  for (ssize_t n; (n = read(child.steps, buffer, sizeof buffer)) > 0;) steps.append(buffer, n);
  close(child.steps);
  if (!steps.empty()) steps.pop_back();
  const std::string last = steps.substr(steps.rfind('\0') + 1);
  ASSERT_TRUE(ended) << "round " << round << ": the forked child hung in " << last;
  ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": the child was ended by signal "
                                 << WTERMSIG(status) << " in " << last;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round << ": checks that failed in the child";
}

// Which thread forks, and where another thread of the parent is at that moment.
enum class ForkPoint {
  kNoTransitionUninitialised,  // a host thread, after fini_env: what it set up is the parent's
  kOtherInInit,                // a host thread, while another is inside init_env
  kOtherInFini,                // a host thread, while another's fini_env ends a client
  kWorkerInCallback,           // a host thread, while a worker is inside a callback
  kWorkerFromCallback,         // a worker, from inside its callback
};

struct ForkCase {
  const char* name;
  ForkPoint point;
  int rounds;
};

class ForkAtEveryPoint : public ProcessTest, public ::testing::WithParamInterface<ForkCase> {
 protected:
  // The factory's client, logged in, delivering to the C interface's handler, whose market data
  // callback is the gate.
  void c_session(const TestGateway& gateway) {
    auto* client = dynamic_cast<gw::KvrGatewayClient*>(
        gw::ClientFactory::Instance()->CreateClient(false, nullptr));
    ASSERT_NE(client, nullptr);
    client->RegistHandle(csharp_handle_instance());
    set_onmarketdata(gated_market_data);
    ASSERT_EQ(login(*client, gateway), 0);
  }

  // Also after a failed round: no thread stays held, no session goes on into the next test.
  void TearDown() override {
    gate().release();
    LogCapture::instance().set_hook(nullptr);
    set_onmarketdata(nullptr);
    gw::ClientFactory::Uninstance();
    ProcessTest::TearDown();
  }
};

// In each round a thread forks at the case's point; the child's calls return at once, never
// waiting for the parent's threads,
// locks or counts; a child that hangs is killed after 10 s and fails the test.
TEST_P(ForkAtEveryPoint, TheChildsCallsReturn) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe here: the forked child may hang";
#endif
  const ForkCase& c = GetParam();
  auto gateway = start_data_server(data_script("push:1000000/rate:2000/push-at:login"));
  const bool needs_session =
      c.point == ForkPoint::kWorkerInCallback || c.point == ForkPoint::kWorkerFromCallback;
  if (needs_session) ASSERT_NO_FATAL_FAILURE(c_session(*gateway));
  for (int round = 0; round < c.rounds; ++round) {
    ForkedChild child;
    switch (c.point) {
      case ForkPoint::kNoTransitionUninitialised:
        gw::fini_env();
        child = fork_calling(true);
        break;
      case ForkPoint::kOtherInInit: {
        gw::fini_env();
        // init_env logs its configuration files as it reads them: stopped at the line, on the
        // console.
        ConsoleTap tap([](const std::string& line) {
          if (line.find("conf 1=") != std::string::npos) gate().pass();
        });
        gate().arm();
        std::thread init([] { gw::init_env(); });
        const bool inside = gate().wait_entered();
        if (inside) child = fork_calling(true);
        gate().release();
        init.join();
        ASSERT_TRUE(inside) << "init_env logged no configuration file";
        break;
      }
      case ForkPoint::kOtherInFini: {
        // Set up again as for every test, with its short time-outs.
        ASSERT_NO_FATAL_FAILURE(ClientTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(c_session(*gateway));
        gate().arm();
        ASSERT_TRUE(gate().wait_entered()) << "no record came";
        auto fini = std::async(std::launch::async, [] { return gw::try_fini_env(); });
        // The fini ends the client, which waits for the callback held in the gate.
        bool ending = false;
        for (int i = 0; i < 2000 && !ending; ++i) {
          ending = gw::process_state() == gw::ProcessState::kEnding;
          if (!ending) std::this_thread::sleep_for(5ms);
        }
        if (ending) child = fork_calling(true);
        gate().release();
        ready_or_exit(fini, 20s, "a fini whose client's callback was held");
        EXPECT_TRUE(fini.get());
        ASSERT_TRUE(ending) << "the fini did not begin";
        break;
      }
      case ForkPoint::kWorkerInCallback:
        gate().arm();
        ASSERT_TRUE(gate().wait_entered()) << "no record came";
        child = fork_calling(true);
        gate().release();
        break;
      case ForkPoint::kWorkerFromCallback:
        gate().arm([&child] { child = fork_calling(true); });
        ASSERT_TRUE(gate().wait_entered()) << "no record came";
        gate().release();
        break;
    }
    ASSERT_NO_FATAL_FAILURE(expect_child_ends(child, round));
  }
  ASSERT_NO_FATAL_FAILURE(prepare_protocol_env({{"thread_sleep_time", 1000}}));
}

INSTANTIATE_TEST_SUITE_P(
    ProcessTest, ForkAtEveryPoint,
    ::testing::Values(ForkCase{"NoTransitionUninitialised", ForkPoint::kNoTransitionUninitialised,
                               5},
                      ForkCase{"OtherInInit", ForkPoint::kOtherInInit, 20},
                      ForkCase{"OtherInFini", ForkPoint::kOtherInFini, 5},
                      ForkCase{"WorkerInCallback", ForkPoint::kWorkerInCallback, 20},
                      ForkCase{"WorkerFromCallback", ForkPoint::kWorkerFromCallback, 20}),
    [](const ::testing::TestParamInfo<ForkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvr_test
