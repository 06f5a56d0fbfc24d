// The client's handler is one record that every thread calling the host reads: once RegistHandle
// has returned (outside callbacks), the handler it replaced is called no more, on the workers
// too, and the records go to the handler registered now.
#include <atomic>
#include <future>
#include <thread>

#include "client/client_test_support.h"
#include "kvr_gateway/detail/record_run_hook.h"
#include "support/bounded_wait.h"

namespace kvr_test {
namespace {

// A handler that counts what reaches it, and every call that reaches it once retired: a handler
// the host has let go of. It hears the worker's runs too, as the front ends' handlers do.
class GuardedHandle : public gw::MessageHandle, public gw::RecordRunHook {
 public:
  // From now on every call is one too many.
  void retire() { retired_.store(true); }

  int records() const { return records_.load(); }
  int late() const { return late_.load(); }
  int runs_begun() const { return runs_begun_.load(); }
  int runs_open() const { return runs_begun_.load() - runs_ended_.load(); }

  bool wait_records(int n, std::chrono::milliseconds bound = 10s) const {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (records() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Run inside the first OnMarketData, or inside OnLoginSuccess.
  std::function<void()> on_first_record;
  std::function<void()> on_login_success;

  void OnMarketData(const model::MarketData&) override {
    Enter();
    if (records_.fetch_add(1) == 0 && on_first_record) on_first_record();
    // A little work, so that records wait in the workers' queues and form runs.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  void OnLoginSuccess() override {
    Enter();
    if (on_login_success) on_login_success();
  }
  void OnRunBegin() override {
    Enter();
    runs_begun_.fetch_add(1);
  }
  void OnRunEnd() override {
    Enter();
    runs_ended_.fetch_add(1);
  }

 private:
  void Enter() {
    if (retired_.load()) late_.fetch_add(1);
  }

  std::atomic<bool> retired_{false};
  std::atomic<int> records_{0};
  std::atomic<int> late_{0};
  std::atomic<int> runs_begun_{0};
  std::atomic<int> runs_ended_{0};
};

// Records from the login on, faster than two workers that take 200 us each hand them on.
std::string flowing_records() { return data_script("push-at:login/push:400000/rate:20000"); }

class HandlerTest : public ClientTest {};

TEST_F(HandlerTest, AReplacedHandlerIsCalledNoMoreAndTheRecordsGoToTheNewOne) {
  auto gateway = start_data_server(flowing_records());
  // Made before the client, so that those a failed check leaves outlive it.
  std::vector<std::unique_ptr<GuardedHandle>> handles;
  handles.push_back(std::make_unique<GuardedHandle>());
  gw::KvrGatewayClient client;
  client.RegistHandle(handles[0].get());
  ASSERT_EQ(login(client, *gateway), 0);
  ASSERT_TRUE(handles[0]->wait_records(200));
  int runs = 0;
  // Each replacement makes the other bank of the registration current.
  for (size_t round = 1; round <= 4; ++round) {
    SCOPED_TRACE("replacement " + std::to_string(round));
    handles.push_back(std::make_unique<GuardedHandle>());
    GuardedHandle& replaced = *handles[round - 1];
    GuardedHandle& next = *handles[round];
    std::future<void> registered =
        std::async(std::launch::async, [&] { client.RegistHandle(&next); });
    ready_or_exit(registered, 5s, "RegistHandle while records flow");
    replaced.retire();
    ASSERT_TRUE(next.wait_records(200)) << "the records did not reach the handler registered";
    EXPECT_EQ(replaced.late(), 0) << "the replaced handler was called after RegistHandle returned";
    EXPECT_EQ(replaced.runs_open(), 0) << "a run of the replaced handler did not end on it";
    runs += replaced.runs_begun();
    // The host lets it go.
    handles[round - 1].reset();
  }
  // One more beside a Close, which stops the workers in the middle of their runs.
  handles.push_back(std::make_unique<GuardedHandle>());
  GuardedHandle& replaced = *handles[handles.size() - 2];
  std::future<void> closed = std::async(std::launch::async, [&] { client.Close(); });
  std::future<void> registered =
      std::async(std::launch::async, [&] { client.RegistHandle(handles.back().get()); });
  ready_or_exit(registered, 5s, "RegistHandle beside a Close");
  replaced.retire();
  ready_or_exit(closed, 10s, "Close beside RegistHandle");
  EXPECT_EQ(replaced.late(), 0);
  EXPECT_EQ(replaced.runs_open(), 0);
  EXPECT_EQ(handles.back()->runs_open(), 0);
  EXPECT_GT(runs, 0) << "no run formed: the workers' runs went untested";
}

// Where the first handler registers the second: on a worker, or on the login's thread.
enum class Inside { kOnMarketData, kOnLoginSuccess };

class HandlerReplacedInsideTest : public ClientTest,
                                  public ::testing::WithParamInterface<Inside> {};

TEST_P(HandlerReplacedInsideTest, TheReplacedHandlerGetsNoMoreRecords) {
  auto gateway = start_data_server(flowing_records());
  GuardedHandle first;
  GuardedHandle second;
  gw::KvrGatewayClient client;
  std::promise<void> replaced;
  const auto replace = [&] {
    client.RegistHandle(&second);
    replaced.set_value();
  };
  (GetParam() == Inside::kOnMarketData ? first.on_first_record : first.on_login_success) = replace;
  client.RegistHandle(&first);
  std::future<int> logged_in =
      std::async(std::launch::async, [&] { return login(client, *gateway); });
  std::future<void> returned = replaced.get_future();
  ready_or_exit(returned, 5s, "RegistHandle inside a callback");
  ready_or_exit(logged_in, 10s, "the login");
  ASSERT_EQ(logged_in.get(), 0);
  ASSERT_TRUE(second.wait_records(200)) << "the records did not reach the handler registered";
  // Outside callbacks, the registration waits for what the one inside could not.
  client.RegistHandle(&second);
  first.retire();
  const int seen = second.records();
  ASSERT_TRUE(second.wait_records(seen + 200));
  EXPECT_EQ(first.late(), 0);
  EXPECT_EQ(first.runs_open(), 0);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, HandlerReplacedInsideTest,
                         ::testing::Values(Inside::kOnMarketData, Inside::kOnLoginSuccess),
                         [](const auto& info) {
                           return info.param == Inside::kOnMarketData ? "OnMarketData"
                                                                      : "OnLoginSuccess";
                         });

}  // namespace
}  // namespace kvr_test
