// login and logout of the C interface beside the handler's callbacks, as a host in the same
// process calls them.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "csharp/tls_gateway.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway_csharp.h"
#include "support/bounded_wait.h"
#include "support/gateway_events.h"
#include "support/protocol_env.h"
#include "support/temp_dir.h"
#include "support/test_gateway.h"

namespace kvr_test {
namespace {

namespace gw = com::zarq::kvr::gateway;
using namespace std::chrono_literals;

// What the data callback below does once: it logs out, waits until the host's login has been
// called, and then makes a request of its own.
struct LogoutThenRequest {
  std::atomic<bool> fired{false};
  std::promise<void> logged_out;
  std::promise<void> login_called;
  std::promise<int> requested;
};
// Outlives the test, since the callback may still run after a failed assertion.
std::unique_ptr<LogoutThenRequest> g_step;

void logout_then_request(const void*, int) {
  LogoutThenRequest& step = *g_step;
  if (step.fired.exchange(true)) return;
  kvr_logout();
  step.logged_out.set_value();
  if (step.login_called.get_future().wait_for(10s) == std::future_status::ready) {
    std::this_thread::sleep_for(300ms);  // the login waits for the destruction meanwhile
  }
  step.requested.set_value(subscribe(nullptr, 5));  // reaches the client, then fails to parse
}

// The logout from the callback leaves the client to be destroyed on a thread of its own once
// the callback returns, and a login on the host's thread waits for that destruction. The
// callback's request, made meanwhile, must not wait for that login in turn: both return, and the
// login gets a client of its own.
TEST(LoginLogout, ALoginBesideALogoutFromACallbackThatGoesOnRequesting) {
  TempDir dir;
  TestGateway gateway(tls_gateway_options(
      dir, {"disc:tls:discovery-login=d1/tok-1",
            "d1:plain:data-login=tok-1,market=push:1000000/rate:100/push-at:login/beat:500"}));
  ASSERT_TRUE(gateway.ready());
  g_step = std::make_unique<LogoutThenRequest>();
  LogoutThenRequest& step = *g_step;
  csharp_init_env();
  csharp_close_cout_log();
  ASSERT_TRUE(gw::set_encode_key(kTestEncodeKey));
  ASSERT_EQ(csharp_set_int_property_value("thread_sleep_time", 1000), 0);
  ASSERT_EQ(csharp_set_int_property_value("login_discovery_try_count", 1), 0);
  set_onmarketdata(logout_then_request);
  const std::string ca = (dir.path() / "ca").string();
  const std::string disc = "127.0.0.1:" + std::to_string(gateway.port("disc")) + ",";
  auto login = [&] {
    return kvr_login("127.0.0.1", gateway.port("disc"), "user", kTestPassword, false, ca.c_str(), 2,
                     disc.c_str());
  };
  ASSERT_EQ(login(), 0);
  auto logged_out = step.logged_out.get_future();
  ready_or_exit(logged_out, 20s, "logout from the data callback");

  auto again = std::async(std::launch::async, [&] {
    step.login_called.set_value();
    return login();
  });
  auto requested = step.requested.get_future();
  ready_or_exit(requested, 20s, "the callback's request beside the host's login");
  ready_or_exit(again, 20s, "the host's login beside the destruction");
  EXPECT_EQ(requested.get(), -2);
  EXPECT_EQ(again.get(), 0);
  EXPECT_EQ(wait_events(gateway, "login d1", 2), 2u);
  set_onmarketdata(nullptr);
  kvr_logout();
  csharp_fini_env();
}

}  // namespace
}  // namespace kvr_test
