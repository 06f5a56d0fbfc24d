// A running session while the host logs in again or closes: a failed login never leaves it
// neither up nor reported down, and a Close from a relogin's callback and a login on another
// thread both return.
#include <atomic>
#include <future>
#include <thread>

#include "client/client_test_support.h"
#include "support/bounded_wait.h"

namespace kvr_test {
namespace {

class LiveSessionTest : public ClientTest {};

TEST_F(LiveSessionTest, AFailedDataLoginLeavesTheStreamToTheRelogin) {
  auto gateway =
      start_data_server(data_script("") + ";login-refuse=401/bad password;" + data_script(""));
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  EXPECT_EQ(client.Login("user", "wrong"), gw::ERR_LOGIN_REFUSED);
  EXPECT_EQ(handle_.count("login-failed:401"), 1);
  // The session logs in again by itself and says so.
  EXPECT_TRUE(handle_.wait_event("reconnect"));
  EXPECT_EQ(wait_events(*gateway, "login d1", 3), 3u);
  EXPECT_EQ(handle_.count("no-connections"), 0);
}

TEST_F(LiveSessionTest, AFailedDiscoveryLoginLeavesTheRunningStreamAlone) {
  TestGateway gateway({"--server", "gone:refuse", "--server", "d1:plain:data-login,serve"});
  ASSERT_TRUE(gateway.ready());
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, gateway), 0);
  const std::string stream = "request d1 " + peer_port(gateway.wait_event("login d1"));
  const std::string gone = "127.0.0.1:" + std::to_string(gateway.port("gone"));
  EXPECT_LT(client.LoginByServiceDiscovery("127.0.0.1", gateway.port("gone"), "user", "secret",
                                           false, {gone}),
            0);
  // Heartbeats still go out on the first stream, which was neither dropped nor replaced.
  const size_t before = events_with(gateway, stream).size();
  EXPECT_EQ(wait_events(gateway, stream, before + 2), before + 2);
  EXPECT_EQ(count_events(gateway, "eof d1"), 0);
  EXPECT_EQ(count_events(gateway, "login d1"), 1);
  EXPECT_EQ(handle_.count("reconnect") + handle_.count("no-connections"), 0);
}

// Records like its base and runs `hook` inside the first call of one callback.
class HookedHandle : public RecordingHandle {
 public:
  enum Callback { kNoConnections, kLoginFailed };

  HookedHandle(Callback which, std::function<void()> hook)
      : which_(which), hook_(std::move(hook)) {}

  void OnNoConnections() override {
    RecordingHandle::OnNoConnections();
    if (which_ == kNoConnections) Fire();
  }
  void OnLoginFailed(int code, const std::string& text) override {
    RecordingHandle::OnLoginFailed(code, text);
    if (which_ == kLoginFailed) Fire();
  }

 private:
  void Fire() {
    if (!fired_.exchange(true)) hook_();
  }

  const Callback which_;
  const std::function<void()> hook_;
  std::atomic<bool> fired_{false};
};

// Sets a promise when it goes out of scope, unless it has been set already.
struct ReleaseOnExit {
  std::promise<void>& promise;
  ~ReleaseOnExit() {
    try {
      promise.set_value();
    } catch (const std::future_error&) {
    }
  }
};

// A relogin's callback, held until the test lets it go, closes the client while the host logs
// in on another thread. The relogin's run is over before its OnNoConnections, so the host's login
// reaches the server meanwhile; its OnLoginFailed reports an attempt of the run, which refuses the
// host's login meanwhile (-2105, and a try after the pause). Either way both the Close and the
// login return.
TEST_F(LiveSessionTest, CloseFromAReloginCallbackWhileTheHostLogsIn) {
  struct Case {
    const char* name;
    HookedHandle::Callback callback;
    int login_tries;
    const char* relogin_script;  // the relogin's attempt, then the host's login
    const char* reached;  // the gateway's event that shows the host's login at the server, or
                          // the host's refused attempt (empty)
    size_t times;         // with the first session's and the relogin's
  };
  const Case cases[] = {
      {"OnNoConnections", HookedHandle::kNoConnections, 1, "close;read-login,silent", "login d1",
       2},
      {"OnLoginFailed", HookedHandle::kLoginFailed, 5, "close", "", 0},
  };
  ASSERT_EQ(gw::set_int_property_value("recv_wait_timeout", 30), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(gw::set_int_property_value("login_try_count", c.login_tries), 0);
    auto gateway =
        start_data_server("data-login,market=for:300/beat:100;" + std::string(c.relogin_script));
    const int threads = count_entries("/proc/self/task");
    std::promise<void> in_callback;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> closed;
    std::atomic<gw::KvrGatewayClient*> target{nullptr};
    HookedHandle handle(c.callback, [&] {
      in_callback.set_value();
      released.wait();
      target.load()->Close();
      closed.set_value();
    });
    gw::KvrGatewayClient client;
    target = &client;
    client.RegistHandle(&handle);
    ASSERT_EQ(login(client, *gateway), 0);
    ASSERT_EQ(in_callback.get_future().wait_for(20s), std::future_status::ready);

    auto host_login =
        std::async(std::launch::async, [&client] { return client.Login("user", "secret"); });
    // However the test ends, the callback is let go before anything waits for it.
    ReleaseOnExit release_on_exit{release};
    if (*c.reached != '\0') {
      ASSERT_GE(wait_events(*gateway, c.reached, c.times), c.times);
    } else {
      ASSERT_TRUE(handle.wait_event("login-failed:" + std::to_string(gw::ERR_LOCK_FAILED)));
    }
    release.set_value();
    ASSERT_EQ(closed.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_EQ(host_login.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(host_login.get(), gw::ERR_CLIENT_QUITTING);
    EXPECT_FALSE(client.dispatch_pool_start());
    EXPECT_TRUE(wait_threads(threads));
    EXPECT_EQ(handle.count("reconnect"), 0);
    EXPECT_EQ(handle.count("no-connections"), c.callback == HookedHandle::kNoConnections ? 1 : 0);
  }
}

// OnNoConnections closes the client, and closes it again after the host's login, made in
// between, has logged in anew: that login does not wait for the heartbeat thread, which is still
// inside the callback. The second Close closes the new session, and the client ends closed.
TEST_F(LiveSessionTest, ASecondCloseFromAReloginCallbackClosesTheHostsNewSession) {
  struct Case {
    const char* name;
    std::function<int(gw::KvrGatewayClient&)> login;
  };
  const Case cases[] = {
      {"Login", [](gw::KvrGatewayClient& c) { return c.Login("user", "secret"); }},
      {"LoginByToken", [](gw::KvrGatewayClient& c) { return c.LoginByToken("user", "token"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first session ends after 300 ms and its relogin finds the server closing; the host's
    // login then gets a session that would run.
    auto gateway = start_data_server("data-login,market=for:300/beat:100;close;" + data_script(""));
    const int threads = count_entries("/proc/self/task");
    std::promise<void> closed;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> closed_again;
    std::atomic<gw::KvrGatewayClient*> target{nullptr};
    HookedHandle handle(HookedHandle::kNoConnections, [&] {
      target.load()->Close();
      closed.set_value();
      released.wait();
      target.load()->Close();
      closed_again.set_value();
    });
    gw::KvrGatewayClient client;
    target = &client;
    client.RegistHandle(&handle);
    ReleaseOnExit release_on_exit{release};
    ASSERT_EQ(login(client, *gateway), 0);
    auto first_close = closed.get_future();
    ready_or_exit(first_close, 20s, "Close from OnNoConnections");

    auto host_login = std::async(std::launch::async, [&] { return c.login(client); });
    ready_or_exit(host_login, 10s, "the host's login beside a callback of the closed session");
    EXPECT_EQ(host_login.get(), 0);
    release.set_value();
    auto second_close = closed_again.get_future();
    ready_or_exit(second_close, 10s, "the second Close from OnNoConnections");
    EXPECT_FALSE(client.dispatch_pool_start());
    EXPECT_TRUE(wait_threads(threads));
    // The host's session was closed, not left running.
    EXPECT_TRUE(session_ended(*gateway, events_with(*gateway, "login d1").back()));
    EXPECT_EQ(handle.count("reconnect"), 0);
    EXPECT_EQ(handle.count("no-connections"), 1);
  }
}

}  // namespace
}  // namespace kvr_test
