// Logins beside the heartbeat thread's silence check (server_heartbeat_timeout): a host's login
// on a session whose heartbeat thread runs on waits for its answer under recv_wait_timeout alone,
// since the check judges a link only once it is logged in, from that link's own answer on; and
// what a login returns when the check or the subscribe tries end its replay.
#include <future>
#include <thread>

#include "client/client_test_support.h"
#include "connection/connection_test_support.h"
#include "support/bounded_wait.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace kvr_test {
namespace {

// The last word of an event line ("accept d1 127.0.0.1 40312" gives "40312").
std::string last_word(const std::string& event) { return event.substr(event.rfind(' ') + 1); }

struct HostLogin {
  const char* name;
  bool discovery;
};

class LoginBesideTheHeartbeatTest : public ClientTest,
                                    public ::testing::WithParamInterface<HostLogin> {
 protected:
  int log_in(gw::KvrGatewayClient& client, const TestGateway& gateway) {
    if (GetParam().discovery) {
      return client.LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), "u", kTestPassword,
                                            false);
    }
    return client.Login("user", "secret");
  }

  // Whether the handler heard of a failed login attempt within `bound`.
  bool wait_login_failed(std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& event : handle_.events()) {
        if (event.rfind("login-failed:", 0) == 0) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  TempDir dir_;
};

// The session's first link falls silent and is given up, the relogin's attempt meets a server
// that closes, and the host logs in again while the relogin pauses after its failure: the server
// answers that login 1.5 s after its connect, later than the heartbeat's time-out after the first
// link's last frame but within the login's own wait. The heartbeat thread's next pass (its pause
// ends during that wait) must leave the connection to its login: the login returns 0, and the
// server saw its connection open until it answered.
TEST_P(LoginBesideTheHeartbeatTest, TheHeartbeatLeavesALoginWaitingForItsAnswerAlone) {
  ASSERT_EQ(gw::set_int_property_value("server_heartbeat_timeout", 2), 0);
  ASSERT_EQ(gw::set_int_property_value("recv_wait_timeout", 3), 0);
  ASSERT_EQ(gw::set_int_property_value("login_try_count", 1), 0);
  // Silent after its login; closes at once (the relogin's attempt); answers after 1.5 s, once
  // the connection has stayed open that long.
  const std::string d1 = "d1:plain:data-login,silent;close;hold=1500,data-login,market=beat:500";
  std::vector<std::string> options;
  if (GetParam().discovery) {
    const auto ca = TestIdentity::make_ca("client-test-ca");
    trust(dir_, ca, "ca");
    options = tls_options(dir_, TestIdentity::make_server(ca, "gateway", "IP:127.0.0.1"), "server");
    options.insert(options.end(), {"--server", "disc:tls:discovery-login=d1/tok-5"});
  }
  options.insert(options.end(), {"--server", d1});
  TestGateway gateway(options);
  ASSERT_TRUE(gateway.ready());
  gw::KvrGatewayClient client(GetParam().discovery);
  client.RegistHandle(&handle_);
  if (!GetParam().discovery) ASSERT_EQ(client.AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  ASSERT_EQ(log_in(client, gateway), 0);

  // The first link is given up after 2 s of silence; the relogin connects 1 s later and fails.
  ASSERT_TRUE(wait_login_failed(15s)) << "the relogin made no attempt";
  // The relogin's attempt has let go of the session, and pauses 1 s before its report, then 1 s
  // more: the host's login connects (after its own pause of 1 s) within the second one.
  std::this_thread::sleep_for(300ms);
  auto login = std::async(std::launch::async, [&] { return log_in(client, gateway); });
  ready_or_exit(login, 30s, "the host's login");
  const int ret = login.get();

  const auto accepts = events_with(gateway, "accept d1");
  ASSERT_GE(accepts.size(), 3u);
  const std::string port = last_word(accepts[2]);
  // Logged in on that very connection, which the client kept open while the server held it:
  // the server read the login (it reports that before it answers) and no end before it.
  EXPECT_EQ(ret, 0);
  EXPECT_FALSE(gateway.wait_event("login d1 " + port + " ", 5s).empty());
  std::vector<std::string> on_it;
  for (const auto& event : gateway.events()) {
    if (peer_port(event) != port) continue;
    on_it.push_back(event.substr(0, event.find(' ')));
    if (on_it.back() == "login") break;
  }
  ASSERT_FALSE(on_it.empty());
  EXPECT_EQ(on_it.back(), "login") << "the server saw the connection end before it answered";
  EXPECT_EQ(LogCapture::instance().count_containing("server heartbeat timeout!!!"), 1);
  EXPECT_EQ(wait_events(gateway, "accept d1", 4, 1500ms), 3u) << "the login's link was given up";
}

INSTANTIATE_TEST_SUITE_P(Logins, LoginBesideTheHeartbeatTest,
                         ::testing::Values(HostLogin{"Login", false},
                                           HostLogin{"LoginByServiceDiscovery", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a login returns when its replay of the saved subscriptions meets a server that answers
// none of them: each replayed subscription gets subscribe_try_count waits of
// subscribe_response_message_wait_time seconds, and the heartbeat's silence check ends the
// connection once the server has sent nothing at all for more than server_heartbeat_timeout
// whole seconds. -2301 when the tries end first, -1011 when the check ends the connection first.
struct UnansweredReplay {
  const char* name;
  const char* server;  // the data server's script after the login
  int tries;           // subscribe_try_count
  int wait_s;          // subscribe_response_message_wait_time
  int timeout_s;       // server_heartbeat_timeout
  int code;
};

class UnansweredReplayTest : public ClientTest,
                             public ::testing::WithParamInterface<UnansweredReplay> {};

TEST_P(UnansweredReplayTest, TheLoginReturnsWhatEndedTheReplay) {
  const UnansweredReplay& c = GetParam();
  ASSERT_EQ(gw::set_int_property_value("subscribe_try_count", c.tries), 0);
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", c.wait_s), 0);
  ASSERT_EQ(gw::set_int_property_value("server_heartbeat_timeout", c.timeout_s), 0);
  auto gateway = start_data_server(std::string("data-login,") + c.server);
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(client.add_subscribe(host_frame(9000000000100, "600000.SH").release()), 0);
  auto login = std::async(std::launch::async, [&] { return this->login(client, *gateway); });
  ready_or_exit(login, 30s, "the login");
  EXPECT_EQ(login.get(), c.code);
  // On the login's link: every try of the replayed subscription when they ran out, fewer when
  // the link went first.
  const std::string first = gateway->wait_event("login d1");
  ASSERT_FALSE(first.empty());
  const int sent = count_events(*gateway, "subscribe d1 " + peer_port(first) + " ");
  if (c.code == gw::ERR_SUBSCRIBE_RESPONSE_TIMEOUT) {
    EXPECT_EQ(sent, c.tries);
  } else {
    EXPECT_LT(sent, c.tries);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, UnansweredReplayTest,
    ::testing::Values(
        // Sends nothing at all from the first subscription on.
        UnansweredReplay{"SilentTriesEndFirst", "market=mute-at-sub:1", 1, 1, 3,
                         gw::ERR_SUBSCRIBE_RESPONSE_TIMEOUT},
        UnansweredReplay{"SilentCheckEndsFirst", "market=mute-at-sub:1", 3, 4, 1,
                         gw::ERR_LINK_INVALID},
        // The default tries, a wait of 2 s and a time-out of 5 s: 20 s of waits.
        UnansweredReplay{"SilentCheckEndsTheDefaultTries", "market=mute-at-sub:1", 10, 2, 5,
                         gw::ERR_LINK_INVALID},
        // Answers no subscription but keeps the connection alive with heartbeats of its own.
        UnansweredReplay{"AliveTriesEnd", "market=sub:silent/beat:300", 2, 2, 2,
                         gw::ERR_SUBSCRIBE_RESPONSE_TIMEOUT}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvr_test
