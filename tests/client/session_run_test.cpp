// A host's login and the heartbeat's relogin never overlap, and a data server that restarts at
// any point of either leaves every link with each saved subscription at most once, and the last
// one with all of them; a frame the host saves itself, at any time, is among them.
#include <future>
#include <map>
#include <set>
#include <thread>

#include "client/client_test_support.h"
#include "support/bounded_wait.h"

namespace kvr_test {
namespace {

// One data server that restarts on its port: each instance a gateway process of its own, whose
// events stay readable once it has stopped.
class RestartingServer {
 public:
  explicit RestartingServer(std::string script) : script_(std::move(script)) {
    Start("d1");
    port_ = instances_.back()->port("d1");
  }

  int port() const { return port_; }
  TestGateway& current() { return *instances_.back(); }

  // Stops the running instance (its links break) and starts the next on the same port.
  void Restart() {
    instances_.back()->stop();
    Start("d1@" + std::to_string(port_));
  }

  // The interaction ids of the subscribe frames each link carried, in order, by instance and
  // peer port; only links that logged in.
  std::vector<std::map<std::string, std::vector<std::string>>> Links() const {
    std::vector<std::map<std::string, std::vector<std::string>>> out;
    for (const auto& instance : instances_) {
      std::map<std::string, std::vector<std::string>> links;
      for (const auto& e : events_with(*instance, "login d1")) links[peer_port(e)];
      for (const auto& e : events_with(*instance, "subscribe d1")) {
        links[peer_port(e)].push_back(field(e, "interaction"));
      }
      out.push_back(std::move(links));
    }
    return out;
  }

 private:
  void Start(const std::string& name) {
    instances_.push_back(std::make_unique<TestGateway>(
        std::vector<std::string>{"--server", name + ":plain:" + script_}));
    ASSERT_TRUE(instances_.back()->ready());
  }

  const std::string script_;
  int port_ = 0;
  std::vector<std::unique_ptr<TestGateway>> instances_;
};

constexpr int kSaved = 8;
constexpr auto kAnswerDelay = 200ms;

// Where the second restart falls: the host logs in `host_login_after` the first restart (which
// starts the heartbeat's relogin), and the server restarts again `restart_after` that call.
struct RestartCase {
  const char* name;
  std::chrono::milliseconds host_login_after;
  std::chrono::milliseconds restart_after;
};

class RestartTest : public ClientTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartTest, EveryLinkCarriesEachSubscriptionOnceAndTheLastOneAll) {
  const RestartCase& c = GetParam();
  // A replay takes kSaved answers of 200 ms; the subscribe wait is long enough that a replay
  // waiting for an answer on a link that is down would show.
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 30), 0);
  // The host's tries, a second apart, outlast a relogin's run on a slow machine.
  ASSERT_EQ(gw::set_int_property_value("login_try_count", 20), 0);
  RestartingServer server("data-login,market=sub:accept/sub-delay:" +
                          std::to_string(kAnswerDelay.count()) + "/beat:500");
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(client.AddServerInfo("127.0.0.1", server.port()), 0);
  ASSERT_EQ(client.Login("user", "secret"), 0);
  for (int i = 0; i < kSaved; ++i) {
    model::SubscribeByID by_id;
    by_id.add_subscribebyiddetails()->set_zarqsecurityid(std::to_string(600000 + i) + ".SH");
    ASSERT_EQ(client.SubscribeByID(model::ADD, &by_id), 0);
  }
  ASSERT_EQ(wait_events(server.current(), "subscribe d1", kSaved), static_cast<size_t>(kSaved));
  std::set<std::string> saved;
  for (const auto& e : events_with(server.current(), "subscribe d1")) {
    saved.insert(field(e, "interaction"));
  }
  ASSERT_EQ(saved.size(), static_cast<size_t>(kSaved));

  server.Restart();
  std::this_thread::sleep_for(c.host_login_after);
  auto host_login = std::async(std::launch::async, [&] { return client.Login("user", "secret"); });
  std::this_thread::sleep_for(c.restart_after);
  server.Restart();
  // The link that broke under a login or a replay is given up at once: the next connect comes
  // long before the subscribe wait would have ended.
  EXPECT_FALSE(server.current().wait_event("accept d1", 6s).empty());

  ready_or_exit(host_login, 40s, "the host's login");
  // The host's login logs in; or the restart broke an attempt of its own, and the relogin that
  // this started took over from it: the login returns that attempt's failure, as reported, and
  // the relogin logs in.
  const int ret = host_login.get();
  if (ret != 0) {
    EXPECT_NE(ret, gw::ERR_LOCK_FAILED);
    EXPECT_GE(handle_.count("login-failed:" + std::to_string(ret)), 1) << ret;
  }
  // Settled: the last link carries every saved subscription.
  const auto settled = [&] {
    const auto links = server.Links();
    for (const auto& [port, ids] : links.back()) {
      if (std::set<std::string>(ids.begin(), ids.end()) == saved) return true;
    }
    return false;
  };
  for (int waited = 0; !settled() && waited < 200; ++waited) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(settled());
  // And nothing more comes: no late replay on it.
  std::this_thread::sleep_for(kSaved * kAnswerDelay);

  const auto links = server.Links();
  for (size_t instance = 0; instance < links.size(); ++instance) {
    for (const auto& [port, ids] : links[instance]) {
      std::map<std::string, int> times;
      for (const auto& id : ids) ++times[id];
      for (const auto& [id, n] : times) {
        EXPECT_EQ(n, 1) << "instance " << instance << ", link " << port << ", interaction " << id;
        EXPECT_EQ(saved.count(id), 1u) << id;
      }
    }
  }
  // The last link that logged in has them all.
  ASSERT_FALSE(links.back().empty());
  const std::vector<std::string> last = events_with(server.current(), "login d1");
  ASSERT_FALSE(last.empty());
  const auto& ids = links.back().at(peer_port(last.back()));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), saved);
}

// The heartbeat's relogin connects about a second after the first restart and replays for
// kSaved x 200 ms; the host's login sleeps a second before it connects, then replays as long.
INSTANTIATE_TEST_SUITE_P(
    Restarts, RestartTest,
    ::testing::Values(RestartCase{"during_the_relogins_replay", 1500ms, 500ms},
                      RestartCase{"during_the_hosts_login", 3000ms, 700ms},
                      RestartCase{"just_after_the_hosts_login", 3000ms, 1150ms},
                      RestartCase{"during_the_hosts_replay", 3000ms, 1800ms}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

class SessionRunTest : public ClientTest {};

// The heartbeat's relogin replays while the host logs in: the host's attempts are refused (-2105)
// until the relogin's run, replay included, is over, and then log in on a link of their own.
TEST_F(SessionRunTest, AHostLoginDuringTheReloginsReplayWaitsForItsEnd) {
  ASSERT_EQ(gw::set_int_property_value("login_try_count", 8), 0);
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 30), 0);
  RestartingServer server("data-login,market=sub:accept/sub-delay:400/beat:500");
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(client.AddServerInfo("127.0.0.1", server.port()), 0);
  ASSERT_EQ(client.Login("user", "secret"), 0);
  for (int i = 0; i < 5; ++i) {
    model::SubscribeByID by_id;
    by_id.add_subscribebyiddetails()->set_zarqsecurityid(std::to_string(600000 + i) + ".SH");
    ASSERT_EQ(client.SubscribeByID(model::ADD, &by_id), 0);
  }
  server.Restart();
  // The relogin's replay has begun: its first frame is at the server.
  ASSERT_FALSE(server.current().wait_event("subscribe d1", 10s).empty());
  auto host_login = std::async(std::launch::async, [&] { return client.Login("user", "secret"); });
  ready_or_exit(host_login, 30s, "the host's login");
  EXPECT_EQ(host_login.get(), 0);
  EXPECT_GE(handle_.count("login-failed:" + std::to_string(gw::ERR_LOCK_FAILED)), 1);
  EXPECT_TRUE(handle_.wait_event("reconnect"));
  // Two links of the second instance, each with the five frames once: the relogin's, and the
  // host's after it.
  const auto links = server.Links();
  ASSERT_EQ(links.back().size(), 2u);
  for (const auto& [port, ids] : links.back()) {
    EXPECT_EQ(ids.size(), 5u) << port;
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 5u) << port;
  }
}

// Frames saved with add_subscribe before the first login and after it, around a subscription:
// every link that logs in after carries each once, in the order saved, through two restarts;
// RedoSubscribe sends the one the open link lacks, once.
TEST_F(SessionRunTest, AFrameTheHostSavesGoesOutOnEveryNextLinkOnceInItsPlace) {
  RestartingServer server("data-login,market=sub:accept/beat:500");
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(client.add_subscribe(host_frame(9000000000001, "000001.SZ").release()), 0);
  ASSERT_EQ(client.AddServerInfo("127.0.0.1", server.port()), 0);
  ASSERT_EQ(client.Login("user", "secret"), 0);
  model::SubscribeByID by_id;
  by_id.add_subscribebyiddetails()->set_zarqsecurityid("600000.SH");
  ASSERT_EQ(client.SubscribeByID(model::ADD, &by_id), 0);
  ASSERT_EQ(client.add_subscribe(host_frame(9000000000002, "000002.SZ").release()), 0);
  ASSERT_EQ(wait_events(server.current(), "subscribe d1", 2), 2u);
  const std::string subscribed =
      field(events_with(server.current(), "subscribe d1")[1], "interaction");
  const std::vector<std::string> saved = {"9000000000001", subscribed, "9000000000002"};
  // The open link lacks the last one: RedoSubscribe sends it, a second one nothing.
  EXPECT_EQ(client.RedoSubscribe(), 0);
  EXPECT_EQ(client.RedoSubscribe(), 0);
  for (int restart = 1; restart <= 2; ++restart) {
    server.Restart();
    ASSERT_TRUE(handle_.wait_event("reconnect", restart, 30s)) << restart;
  }
  ASSERT_EQ(wait_events(server.current(), "subscribe d1", saved.size()), saved.size());
  const auto links = server.Links();
  ASSERT_EQ(links.size(), 3u);
  ASSERT_EQ(links[0].size(), 1u);
  EXPECT_EQ(links[0].begin()->second, saved);
  for (size_t instance = 1; instance < links.size(); ++instance) {
    ASSERT_FALSE(links[instance].empty()) << instance;
    for (const auto& [port, ids] : links[instance]) {
      EXPECT_EQ(ids, saved) << "instance " << instance << ", link " << port;
    }
  }
}

// add_subscribe keeps only a frame the replay can send; one it refuses is deleted, with a code.
TEST_F(SessionRunTest, AFrameThatCannotBeSentIsRefusedWithACode) {
  gw::KvrGatewayClient client;
  EXPECT_EQ(client.add_subscribe(nullptr), gw::ERR_NULL_MESSAGE);
  auto no_request = host_frame(9000000000003, "000003.SZ");
  no_request->body()->clear_mdsubscriberequest();
  EXPECT_EQ(client.add_subscribe(no_request.release()), gw::ERR_INVALID_SUBSCRIBE_BODY);
  auto no_body = std::make_unique<gw::VantrelMessage>(true);
  EXPECT_EQ(client.add_subscribe(no_body.release()), gw::ERR_INVALID_SUBSCRIBE_BODY);
  // Nothing was kept: there is nothing to send without a link.
  EXPECT_EQ(client.RedoSubscribe(), 0);
}

}  // namespace
}  // namespace kvr_test
