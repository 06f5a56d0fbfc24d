// After a relogin the saved subscriptions go out again, byte for byte and in order, before
// anything else the host sends on the new connection; the server's silence ends a replay as it
// ends any connection.
#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "client/client_test_support.h"
#include "support/bounded_wait.h"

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

// A replay that RedoSubscribe runs on the open link, beside a host's subscription there: the
// replay's first try goes unanswered; the host's request, sent meanwhile, is accepted at once,
// and so is the replay's second try. (During a login's replay the host's requests do not go out
// at all: see DuringReplayTest.)
TEST_F(ReloginTest, AHostSubscriptionDuringARedoSubscribeKeepsBothAnswersApart) {
  auto gateway = start_data_server(data_script("sub:silent+accept"));
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 2), 0);
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  ASSERT_EQ(client.add_subscribe(host_frame(9000000000020, "600000.SH").release()), 0);
  auto redo = std::async(std::launch::async, [&client] { return client.RedoSubscribe(); });
  ASSERT_FALSE(gateway->wait_event("subscribe d1").empty());  // the replay's first try
  model::SubscribeByID by_id;
  EXPECT_EQ(client.SubscribeByID(model::ADD, &by_id), 0);
  ready_or_exit(redo, 20s, "RedoSubscribe");
  EXPECT_EQ(redo.get(), 0);
  // One request for the host, two tries for the replay: neither waiter took the other's answer.
  EXPECT_EQ(wait_events(*gateway, "subscribe d1", 3), 3u);
  EXPECT_EQ(LogCapture::instance().count_message("SubscribeByID failed! ret[-2301]...[1/2]"), 0);
  EXPECT_EQ(
      LogCapture::instance().count_message("redo Subscribe at index[0] failed! ret[-2301]...[1/2]"),
      1);
  EXPECT_EQ(LogCapture::instance().count_message("redo subscribe successfully!"), 1);
}

// The replay of the saved frames, after the heartbeat thread's relogin or in the host's next
// login, closes the client from its thread (in the handler's answer to the replayed frame) while
// a worker's callback saves a subscription (add_subscribe; a request would not go out before the
// replay is done), as the Close joins it. Both return, the worker's frame is kept, and the next
// login replays it after the one saved before.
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
    Latch worker_saving;
    Latch closed;
    // On the replay's thread, with the replayed frame answered: a worker saves a subscription
    // now, and as it does, the client is closed.
    AnswerHookHandle handle([&] {
      if (!armed || fired.exchange(true)) return;
      go.open();
      if (worker_saving.wait(5s)) std::this_thread::sleep_for(200ms);
      target.load()->Close();
      closed.open();
    });
    std::atomic<bool> saving{false};
    std::promise<int> worker_result;
    constexpr int64_t kWorkersFrame = 9000000000010;
    handle.set_on_market_data([&] {
      if (!armed || saving.exchange(true)) return;
      int ret = 1;  // never asked to save
      if (go.wait(5s)) {
        worker_saving.open();
        ret = target.load()->add_subscribe(host_frame(kWorkersFrame, "000001.SZ").release());
      }
      worker_result.set_value(ret);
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

    // The worker's frame was kept after the replayed one: the next login sends both.
    ASSERT_EQ(client.Login("user", "secret"), 0);
    ASSERT_EQ(wait_events(*gateway, "subscribe d1", 4), 4u);
    const auto frames = events_with(*gateway, "subscribe d1");
    EXPECT_EQ(field(frames[1], "frame"), field(frames[0], "frame"));
    EXPECT_EQ(field(frames[2], "frame"), field(frames[0], "frame"));
    EXPECT_EQ(field(frames[3], "interaction"), std::to_string(kWorkersFrame));
  }
}

// The securities of the replay tests, by number.
std::string security(int i) { return std::to_string(600000 + i) + ".SH"; }

// The gateway's ids option for securities 0 .. n-1.
std::string ids_option(int n) {
  std::string ids;
  for (int i = 0; i < n; ++i) ids += (i == 0 ? "ids:" : "+") + security(i);
  return ids;
}

// One typed subscribe of the stock snapshots of securities `which`.
int subscribe_ids(gw::KvrGatewayClient& client, model::ESubscribeActionType action,
                  const std::vector<int>& which) {
  model::SubscribeByID by_id;
  for (int i : which) {
    model::SubscribeByIDDetail* detail = by_id.add_subscribebyiddetails();
    detail->set_zarqsecurityid(security(i));
    detail->add_marketdatatypes(model::MD_TICK);
  }
  return client.SubscribeByID(action, &by_id);
}

std::vector<std::string> interactions(const std::vector<std::string>& subscribes) {
  std::vector<std::string> ids;
  for (const auto& e : subscribes) ids.push_back(field(e, "interaction"));
  return ids;
}

// The interaction ids of the first `n` subscribe frames, once the gateway reported them.
std::vector<std::string> first_interactions(const TestGateway& gateway, size_t n) {
  EXPECT_EQ(wait_events(gateway, "subscribe d1", n), n);
  auto ids = interactions(events_with(gateway, "subscribe d1"));
  ids.resize(std::min(ids.size(), n));
  return ids;
}

// The subscribe events of the connection that logged in last, once it has `n` of them (the
// gateway reports each before it answers, and this process may read the report later).
std::vector<std::string> last_connections_subscribes(const TestGateway& gateway, size_t n) {
  const auto logins = events_with(gateway, "login d1");
  if (logins.empty()) return {};
  const std::string prefix = "subscribe d1 " + peer_port(logins.back()) + " ";
  wait_events(gateway, prefix, n);
  return events_with(gateway, prefix);
}

std::map<std::string, int> records_by_id(const RecordingHandle& handle) {
  std::map<std::string, int> counts;
  for (const auto& r : handle.records()) ++counts[r.id];
  return counts;
}

// The replay's connection: each subscription answered 150 ms late, records of the subscribed
// securities among the first kSecurities pushed.
constexpr int kSecurities = 8;
const std::string kReplayServer =
    data_script("sub:accept/sub-delay:150/push:100000000/rate:200/" + ids_option(kSecurities));

// A subscription the host makes while a new connection's replay runs, from a host thread that
// tries again until its call returns 0: the frame goes out after every replayed one, so the
// server's set is the host's afterwards, read from the frames of that connection and from the
// records that keep coming.
struct DuringReplayCase {
  const char* name;
  bool relogin;  // the heartbeat's relogin replays; else a host's second login
  // Saved before: an ADD of every security, then, when set, a DECREASE of the last one.
  bool saved_decrease;
  model::ESubscribeActionType action;  // made during the replay
  std::vector<int> of;
  std::set<int> pushed_after;  // the securities whose records come afterwards
};

class DuringReplayTest : public ReloginTest,
                         public ::testing::WithParamInterface<DuringReplayCase> {};

TEST_P(DuringReplayTest, AHostRequestGoesOutAfterTheReplay) {
  const DuringReplayCase& c = GetParam();
  // Each subscription goes out once: on a busy machine an answer may take more than the fixture's
  // second, and a second try would be a frame more. (A request refused during the replay does
  // not wait.)
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 10), 0);
  const int saved = kSecurities + (c.saved_decrease ? 1 : 0);
  const std::string first = c.relogin
                                ? data_script("sub:accept/close-after-sub:" + std::to_string(saved))
                                : data_script("sub:accept");
  auto gateway = start_data_server(first + ";" + kReplayServer);
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  for (int i = 0; i < kSecurities; ++i) ASSERT_EQ(subscribe_ids(client, model::ADD, {i}), 0);
  if (c.saved_decrease) {
    ASSERT_EQ(subscribe_ids(client, model::DECREASE, {kSecurities - 1}), 0);
  }
  const auto saved_ids = first_interactions(*gateway, saved);
  ASSERT_EQ(saved_ids.size(), static_cast<size_t>(saved));
  std::future<int> host_login;
  if (!c.relogin) {
    host_login = std::async(std::launch::async, [&] { return client.Login("user", "secret"); });
  }
  // The replay has begun on the new connection.
  ASSERT_EQ(wait_events(*gateway, "subscribe d1", saved + 1, 20s), static_cast<size_t>(saved + 1));
  int ret = -1;
  int refused = 0;
  for (const auto end = std::chrono::steady_clock::now() + 20s;
       (ret = subscribe_ids(client, c.action, c.of)) != 0 && std::chrono::steady_clock::now() < end;
       ++refused) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(ret, 0);
  if (c.relogin) {
    EXPECT_TRUE(handle_.wait_event("reconnect"));
  } else {
    ready_or_exit(host_login, 30s, "the host's login");
    EXPECT_EQ(host_login.get(), 0);
  }
  // The new connection: every saved frame in the order saved, then the host's request.
  const auto frames = last_connections_subscribes(*gateway, saved + 1);
  ASSERT_EQ(frames.size(), static_cast<size_t>(saved + 1));
  const auto ids = interactions(frames);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + saved), saved_ids);
  EXPECT_EQ(field(frames.back(), "action"), std::to_string(c.action));
  // The records follow the host's set: records sent before the answer are delivered first.
  std::this_thread::sleep_for(500ms);
  const auto before = records_by_id(handle_);
  std::this_thread::sleep_for(1500ms);
  const auto after = records_by_id(handle_);
  for (int i = 0; i < kSecurities; ++i) {
    SCOPED_TRACE(security(i));
    const auto count = [&](const std::map<std::string, int>& counts) {
      const auto it = counts.find(security(i));
      return it == counts.end() ? 0 : it->second;
    };
    if (c.pushed_after.count(i) > 0) {
      EXPECT_GT(count(after), count(before));
    } else {
      EXPECT_EQ(count(after), count(before));
    }
  }
}

std::set<int> securities_up_to(int n) {
  std::set<int> all;
  for (int i = 0; i < n; ++i) all.insert(i);
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DuringReplayTest,
    ::testing::Values(
        DuringReplayCase{"decrease_during_the_relogins_replay",
                         true,
                         false,
                         model::DECREASE,
                         {kSecurities - 1},
                         securities_up_to(kSecurities - 1)},
        DuringReplayCase{
            "coverage_during_the_relogins_replay", true, false, model::COVERAGE, {0}, {0}},
        DuringReplayCase{"add_after_a_saved_decrease_during_the_relogins_replay",
                         true,
                         true,
                         model::ADD,
                         {kSecurities - 1},
                         securities_up_to(kSecurities)},
        DuringReplayCase{"decrease_during_a_host_logins_replay",
                         false,
                         false,
                         model::DECREASE,
                         {kSecurities - 1},
                         securities_up_to(kSecurities - 1)},
        DuringReplayCase{
            "coverage_during_a_host_logins_replay", false, false, model::COVERAGE, {0}, {0}},
        DuringReplayCase{"add_after_a_saved_decrease_during_a_host_logins_replay",
                         false,
                         true,
                         model::ADD,
                         {kSecurities - 1},
                         securities_up_to(kSecurities)}),
    [](const ::testing::TestParamInfo<DuringReplayCase>& info) { return info.param.name; });

// Records like its base and runs `on_login_success` inside every OnLoginSuccess.
class LoginHookHandle : public RecordingHandle {
 public:
  explicit LoginHookHandle(std::function<void()> on_login_success)
      : on_login_success_(std::move(on_login_success)) {}
  void OnLoginSuccess() override {
    RecordingHandle::OnLoginSuccess();
    on_login_success_();
  }

 private:
  const std::function<void()> on_login_success_;
};

// A subscription and a RedoSubscribe from the login's own OnLoginSuccess, before its replay:
// the replay goes first, inside them, then the subscription; each frame once.
TEST_F(ReloginTest, RequestsFromOnLoginSuccessComeAfterTheReplay) {
  auto gateway = start_data_server(data_script("sub:accept") + ";" + kReplayServer);
  std::atomic<bool> armed{false};
  std::atomic<gw::KvrGatewayClient*> target{nullptr};
  std::vector<int> results;
  LoginHookHandle handle([&] {
    if (!armed.exchange(false)) return;
    results.push_back(subscribe_ids(*target.load(), model::DECREASE, {kSecurities - 1}));
    results.push_back(target.load()->RedoSubscribe());
  });
  gw::KvrGatewayClient client;
  target = &client;
  client.RegistHandle(&handle);
  ASSERT_EQ(login(client, *gateway), 0);
  for (int i = 0; i < kSecurities; ++i) ASSERT_EQ(subscribe_ids(client, model::ADD, {i}), 0);
  const auto saved_ids = first_interactions(*gateway, kSecurities);
  armed = true;
  ASSERT_EQ(client.Login("user", "secret"), 0);
  EXPECT_EQ(results, (std::vector<int>{0, 0}));
  const auto frames = last_connections_subscribes(*gateway, kSecurities + 1);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kSecurities + 1));
  const auto ids = interactions(frames);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + kSecurities), saved_ids);
  EXPECT_EQ(field(frames.back(), "action"), std::to_string(model::DECREASE));
}

// A login whose OnLoginSuccess replays and opens its link (through RedoSubscribe there), then has
// a host thread replay a frame saved since on that open link, slowly: the login's own replay,
// after the callback, finds that one under way, and the login has succeeded all the same, as
// the session's record says.
TEST_F(ReloginTest, AHostsReplayOnTheLinkTheLoginsCallbackOpenedLeavesTheLoginSucceeded) {
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 5), 0);
  auto gateway = start_data_server(data_script("sub:accept") + ";" +
                                   data_script("sub:accept/sub-delay:1500"));
  std::atomic<bool> armed{false};
  std::atomic<gw::KvrGatewayClient*> target{nullptr};
  std::atomic<int> in_callback{-1};
  std::future<int> host_replay;
  LoginHookHandle handle([&] {
    if (!armed.exchange(false)) return;
    gw::KvrGatewayClient& client = *target.load();
    in_callback = client.RedoSubscribe();
    host_replay = std::async(std::launch::async, [&client] {
      EXPECT_EQ(client.add_subscribe(host_frame(9000000000300, "600300.SH").release()), 0);
      return client.RedoSubscribe();
    });
    // The host's replay waits 1.5 s for its answer: the login's own comes meanwhile.
    std::this_thread::sleep_for(300ms);
  });
  gw::KvrGatewayClient client;
  target = &client;
  client.RegistHandle(&handle);
  ASSERT_EQ(login(client, *gateway), 0);
  ASSERT_EQ(subscribe_ids(client, model::ADD, {0}), 0);
  armed = true;
  EXPECT_EQ(client.Login("user", "secret"), 0);
  EXPECT_EQ(in_callback.load(), 0);
  ASSERT_TRUE(host_replay.valid());
  ready_or_exit(host_replay, 20s, "the host's replay");
  EXPECT_EQ(host_replay.get(), 0);
  // No attempt of the login failed on the way, to be made up for by its tries.
  for (const std::string& event : handle.events()) {
    EXPECT_EQ(event.rfind("login-failed", 0), std::string::npos) << event;
  }
}

// RedoSubscribe from a host thread while the relogin replays: no frame goes out twice on the
// new connection, and once the replay is done there is nothing left to send.
TEST_F(ReloginTest, RedoSubscribeDuringTheReloginsReplaySendsNoFrameTwice) {
  constexpr int kSaved = 5;
  auto gateway =
      start_data_server(data_script("sub:accept/close-after-sub:" + std::to_string(kSaved)) + ";" +
                        data_script("sub:accept/sub-delay:200"));
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  for (int i = 0; i < kSaved; ++i) ASSERT_EQ(subscribe_ids(client, model::ADD, {i}), 0);
  const auto saved_ids = first_interactions(*gateway, kSaved);
  ASSERT_EQ(wait_events(*gateway, "subscribe d1", kSaved + 1, 20s),
            static_cast<size_t>(kSaved + 1));
  for (int i = 0; i < 3; ++i) {
    const int ret = client.RedoSubscribe();
    EXPECT_TRUE(ret == 0 || ret == gw::ERR_LINK_INVALID) << ret;
  }
  ASSERT_TRUE(handle_.wait_event("reconnect"));
  EXPECT_EQ(client.RedoSubscribe(), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(interactions(last_connections_subscribes(*gateway, saved_ids.size())), saved_ids);
}

// The server falls silent in the middle of the relogin's replay: the heartbeat thread goes on
// sending heartbeats and judges the silence by server_heartbeat_timeout, which ends the replay,
// not subscribe_try_count times the subscribe wait (50 s here).
TEST_F(ReloginTest, AServerSilentDuringTheReplayCostsTheHeartbeatTimeOut) {
  ASSERT_EQ(gw::set_int_property_value("server_heartbeat_timeout", 5), 0);
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 5), 0);
  ASSERT_EQ(gw::set_int_property_value("subscribe_try_count", 10), 0);
  constexpr int kSaved = 4;
  auto gateway =
      start_data_server(data_script("sub:accept/close-after-sub:" + std::to_string(kSaved)) + ";" +
                        data_script("sub:accept/mute-at-sub:2") + ";" + data_script("sub:accept"));
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  for (int i = 0; i < kSaved; ++i) ASSERT_EQ(subscribe_ids(client, model::ADD, {i}), 0);
  const auto saved_ids = first_interactions(*gateway, kSaved);
  const std::string muted = gateway->wait_event("muted d1", 20s);
  ASSERT_FALSE(muted.empty());
  const auto silent_from = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_events(*gateway, "login d1", 3, 20s), 3u);
  const auto next_login = std::chrono::steady_clock::now() - silent_from;
  EXPECT_LT(next_login, 10s)
      << std::chrono::duration_cast<std::chrono::milliseconds>(next_login).count() << " ms";
  EXPECT_GE(count_events(*gateway, "heartbeat d1 " + peer_port(muted)), 1);
  ASSERT_TRUE(handle_.wait_event("reconnect"));
  EXPECT_EQ(interactions(last_connections_subscribes(*gateway, saved_ids.size())), saved_ids);
}

// A host's second login while logged in: the heartbeat thread, which finds the stream down and
// a login run under way, makes no relogin attempt, and logs none.
TEST_F(ReloginTest, AHostsLoginLogsNoReloginAttemptThatWasNotMade) {
  ASSERT_EQ(gw::set_int_property_value("recv_wait_timeout", 5), 0);
  auto gateway = start_data_server(data_script("") + ";sleep=1000," + data_script(""));
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  ASSERT_EQ(client.Login("user", "secret"), 0);
  EXPECT_EQ(LogCapture::instance().count_containing("try to relogin"), 0);
  EXPECT_EQ(count_events(*gateway, "login d1"), 2);
  EXPECT_EQ(handle_.count("reconnect"), 0);
}

}  // namespace
}  // namespace kvr_test
