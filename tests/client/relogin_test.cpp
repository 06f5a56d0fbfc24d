// After a relogin the saved subscriptions go out again, byte for byte and in order.
#include <atomic>
#include <future>
#include <thread>

#include "client/client_test_support.h"
#include "support/bounded_wait.h"
#include "support/console_tap.h"

namespace kvr_test {
namespace {

class ReloginTest : public ClientTest {};

// Opens once, from any thread; every wait on it is bounded.
class Latch {
 public:
  void open() {
    if (!opened_.exchange(true)) promise_.set_value();
  }
  bool wait(std::chrono::milliseconds bound) const {
    return future_.wait_for(bound) == std::future_status::ready;
  }
  std::shared_future<void> future() const { return future_; }

 private:
  std::atomic<bool> opened_{false};
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

// Records like its base and runs `on_answer` inside every OnSubscribeResponse.
class AnswerHookHandle : public RecordingHandle {
 public:
  explicit AnswerHookHandle(std::function<void()> on_answer) : on_answer_(std::move(on_answer)) {}
  void OnSubscribeResponse(const model::MDSubscribeResponse& r) override {
    RecordingHandle::OnSubscribeResponse(r);
    on_answer_();
  }

 private:
  const std::function<void()> on_answer_;
};

// Set on a worker while its callback subscribes.
thread_local bool t_worker_subscribing = false;

// Three accepted requests, the last a CANCEL of the first.
void subscribe_three(gw::KvrGatewayClient& client) {
  model::SubscribeByID by_id;
  by_id.add_subscribebyiddetails()->set_zarqsecurityid("600000.SH");
  ASSERT_EQ(client.SubscribeByID(model::ADD, &by_id), 0);
  model::SubscribeAll all;
  all.add_marketdatatypes(model::MD_TRANSACTION);
  ASSERT_EQ(client.SubscribeAll(model::ADD, &all), 0);
  ASSERT_EQ(client.SubscribeByID(model::CANCEL, &by_id), 0);
}

TEST_F(ReloginTest, SavedFramesAreReplayedUnchangedInTheirOrder) {
  auto gateway = start_data_server(data_script("sub:accept/close-after-sub:3") + ";" +
                                   data_script("sub:accept"));
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  subscribe_three(client);
  ASSERT_TRUE(handle_.wait_event("reconnect"));
  ASSERT_EQ(wait_events(*gateway, "subscribe d1", 6), 6u);
  const auto frames = events_with(*gateway, "subscribe d1");
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(field(frames[i + 3], "frame"), field(frames[i], "frame"));
    EXPECT_NE(field(frames[i + 3], "frame"), "");
  }
  EXPECT_EQ(field(frames[5], "action"), std::to_string(model::CANCEL));
  // The replay saved nothing new: a second relogin would send the same three.
  EXPECT_EQ(LogCapture::instance().count_message("redo subscribe successfully!"), 1);
}

TEST_F(ReloginTest, AReplayedFrameThatIsRefusedEndsTheReplayButNotTheLogin) {
  auto gateway = start_data_server(data_script("sub:accept/close-after-sub:3") + ";" +
                                   data_script("sub:accept+refuse"));
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  subscribe_three(client);
  ASSERT_TRUE(handle_.wait_event("reconnect"));
  // The third frame is never sent again.
  EXPECT_EQ(wait_events(*gateway, "subscribe d1", 5), 5u);
  EXPECT_EQ(LogCapture::instance().count_message(
                "redo Subscribe response reject at index[1] failed! ret[-2107]...[1/2]"),
            1);
}

TEST_F(ReloginTest, AHostSubscriptionDuringTheReplayKeepsBothAnswersApart) {
  // The replay's first try goes unanswered; the host's request, sent meanwhile, is accepted at
  // once, and so is the replay's second try.
  auto gateway = start_data_server(data_script("sub:accept/close-after-sub:1") + ";" +
                                   data_script("sub:silent+accept"));
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 2), 0);
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  model::SubscribeAll all;
  ASSERT_EQ(client.SubscribeAll(model::ADD, &all), 0);
  ASSERT_FALSE(gateway->wait_event("subscribe d1").empty());
  ASSERT_FALSE(gateway->wait_event("subscribe d1").empty());  // the replay's first try
  model::SubscribeByID by_id;
  EXPECT_EQ(client.SubscribeByID(model::ADD, &by_id), 0);
  ASSERT_TRUE(handle_.wait_event("reconnect"));
  // One request for the host, two tries for the replay: neither waiter took the other's answer.
  EXPECT_EQ(wait_events(*gateway, "subscribe d1", 4), 4u);
  EXPECT_EQ(LogCapture::instance().count_message("SubscribeByID failed! ret[-2301]...[1/2]"), 0);
  EXPECT_EQ(
      LogCapture::instance().count_message("redo Subscribe at index[0] failed! ret[-2301]...[1/2]"),
      1);
  EXPECT_EQ(LogCapture::instance().count_message("redo subscribe successfully!"), 1);
}

// The replay of the saved frames, after the heartbeat thread's relogin or in the host's next
// login, closes the client from its thread (in the handler's answer to the replayed frame) while
// a worker's callback subscribes: that worker has its answer and saves its frame as the Close
// joins it. Both return, the worker's frame is kept, and the next login replays it after the
// one saved before.
TEST_F(ReloginTest, ACloseFromTheReplayJoinsAWorkerSavingItsSubscription) {
  enum Replay { kRelogin, kHostLogin };
  struct Case {
    const char* name;
    Replay replay;
  };
  const Case cases[] = {
      {"relogin", kRelogin},
      {"host login", kHostLogin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw::open_response_callback();
    // The host subscribes on the first session; the second, where the frame is replayed,
    // pushes records from its login on.
    const std::string first = data_script(c.replay == kRelogin ? "close-after-sub:1" : "");
    auto gateway = start_data_server(
        first + ";" + data_script("push:1000000/rate:200/push-at:login") + ";" + data_script(""));
    const int threads = count_entries("/proc/self/task");
    std::atomic<gw::KvrGatewayClient*> target{nullptr};
    std::atomic<bool> armed{false};
    std::atomic<bool> fired{false};
    Latch go;
    Latch worker_answered;
    Latch closed;
    // On the replay's thread, with the replayed frame answered: a worker subscribes now, and
    // once it has its answer, and goes on to save its frame, the client is closed.
    AnswerHookHandle handle([&] {
      if (!armed || t_worker_subscribing || fired.exchange(true)) return;
      go.open();
      if (worker_answered.wait(5s)) std::this_thread::sleep_for(200ms);
      target.load()->Close();
      closed.open();
    });
    std::atomic<bool> subscribing{false};
    std::promise<int> worker_result;
    handle.set_on_market_data([&] {
      if (!armed || subscribing.exchange(true)) return;
      int ret = 1;  // never asked to subscribe
      if (go.wait(5s)) {
        model::SubscribeByID by_id;
        by_id.add_subscribebyiddetails()->set_zarqsecurityid("000001.SZ");
        t_worker_subscribing = true;
        ret = target.load()->SubscribeByID(model::ADD, &by_id);
        t_worker_subscribing = false;
      }
      worker_result.set_value(ret);
    });
    // The worker's own line about its answer, on its thread as it writes it.
    ConsoleTap tap([&](const std::string& line) {
      if (t_worker_subscribing &&
          line.find("get subscribe response message SUCCESS!") != std::string::npos) {
        worker_answered.open();
      }
    });

    gw::KvrGatewayClient client;
    target = &client;
    client.RegistHandle(&handle);
    ASSERT_EQ(login(client, *gateway), 0);
    model::SubscribeAll all;
    ASSERT_EQ(client.SubscribeAll(model::ADD, &all), 0);
    if (c.replay == kHostLogin) client.Close();
    armed = true;
    std::future<int> host_login;
    if (c.replay == kHostLogin) {
      host_login =
          std::async(std::launch::async, [&client] { return client.Login("user", "secret"); });
    }
    auto close_returned = closed.future();
    ready_or_exit(close_returned, 20s, "Close from the replay's thread");
    auto from_worker = worker_result.get_future();
    ready_or_exit(from_worker, 10s, "the worker's subscription");
    EXPECT_EQ(from_worker.get(), 0);
    if (host_login.valid()) {
      ready_or_exit(host_login, 10s, "the host's login");
      EXPECT_EQ(host_login.get(), gw::ERR_CLIENT_QUITTING);
    }
    EXPECT_FALSE(client.dispatch_pool_start());
    EXPECT_TRUE(wait_threads(threads));
    EXPECT_EQ(handle.count("reconnect"), 0);

    // The worker's frame was kept after the replayed one: the next login sends both again.
    ASSERT_EQ(client.Login("user", "secret"), 0);
    ASSERT_EQ(wait_events(*gateway, "subscribe d1", 5), 5u);
    const auto frames = events_with(*gateway, "subscribe d1");
    EXPECT_EQ(field(frames[1], "frame"), field(frames[0], "frame"));
    EXPECT_EQ(field(frames[3], "frame"), field(frames[0], "frame"));
    EXPECT_EQ(field(frames[4], "frame"), field(frames[2], "frame"));
    EXPECT_NE(field(frames[2], "frame"), field(frames[0], "frame"));
  }
}

}  // namespace
}  // namespace kvr_test
