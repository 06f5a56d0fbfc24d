// The process's set-up as several threads and a forked child meet it: finis at once while a
// session runs, and a child of fork() that finds the parent's session.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "client/client_test_support.h"
#include "csharp/include/kvr_gateway_csharp.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/client_lease.h"
#include "process/lifetime/process_state.h"
#include "support/bounded_wait.h"
#include "support/child_environment.h"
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

}  // namespace
}  // namespace kvr_test
