// A call that holds the factory's client (ClientLease) while another thread ends it, where the one
// side or the other is a callback thread of that client.
#include <atomic>
#include <future>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "client/client_test_support.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/client_lease.h"
#include "support/proc_entries.h"

namespace kvr_test {
namespace {

class LeaseTest : public ClientTest {
 protected:
  void TearDown() override { gw::ClientFactory::Uninstance(); }

  gw::KvrGatewayClient* factory_client() {
    return dynamic_cast<gw::KvrGatewayClient*>(
        gw::ClientFactory::Instance()->CreateClient(false, nullptr));
  }

  static int subscribe_all(gw::ClientInterface& client) {
    model::SubscribeAll all;
    all.add_marketdatatypes(model::MD_TICK);
    return client.SubscribeAll(model::COVERAGE, &all);
  }
};

// A callback holds the client; a logout on another thread closes it, which the callback sees,
// and returns only once the callback has let go and the client is destroyed.
TEST_F(LeaseTest, ALogoutWaitsForACallbackThatHoldsTheClient) {
  auto gateway = start_data_server(data_script("push:50/push-at:login"));
  const int threads = count_entries("/proc/self/task");
  std::promise<void> held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<int> request;
  std::atomic<bool> once{false};
  gw::KvrGatewayClient* client = factory_client();
  ASSERT_NE(client, nullptr);
  handle_.set_on_market_data([&] {
    if (once.exchange(true)) return;
    const gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
    held.set_value();
    released.wait();
    request.set_value(lease ? subscribe_all(*lease.get()) : lease.code());
  });
  client->RegistHandle(&handle_);
  ASSERT_EQ(login(*client, *gateway), 0);
  ASSERT_EQ(held.get_future().wait_for(20s), std::future_status::ready);

  auto logout = std::async(std::launch::async, [] { gw::ClientFactory::Uninstance(); });
  EXPECT_EQ(logout.wait_for(300ms), std::future_status::timeout)
      << "returned while a callback still holds the client";
  {
    // The slot is emptied under the factory's lock, before the logout waits for the holder.
    ACE_Guard<ACE_Recursive_Thread_Mutex> lock(gw::get_factory_mutex());
    EXPECT_EQ(gw::ClientFactory::client_, nullptr);
  }
  release.set_value();
  ASSERT_EQ(logout.wait_for(20s), std::future_status::ready);
  // Closed for good while held: the request is refused, not sent.
  EXPECT_EQ(request.get_future().get(), gw::ERR_CLIENT_QUITTING);
  EXPECT_EQ(count_events(*gateway, "subscribe d1"), 0);
  EXPECT_FALSE(gateway->wait_event("eof d1").empty());
  EXPECT_TRUE(wait_threads(threads));
}

// A logout from a callback while a request on another thread holds the client and waits for its
// answer: the logout returns at once, the request is woken long before its time-out, and the
// client ends once the request has let go; a later Uninstance waits for that.
TEST_F(LeaseTest, ALogoutFromACallbackWakesARequestThatHoldsTheClient) {
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 600), 0);
  auto gateway = start_data_server(data_script("push:1000000/rate:200/push-at:login/sub:silent"));
  const int threads = count_entries("/proc/self/task");
  std::atomic<bool> trigger{false};
  std::atomic<bool> once{false};
  std::promise<void> uninstanced;
  gw::KvrGatewayClient* client = factory_client();
  ASSERT_NE(client, nullptr);
  handle_.set_on_market_data([&] {
    if (!trigger || once.exchange(true)) return;
    gw::ClientFactory::Uninstance();
    uninstanced.set_value();
  });
  client->RegistHandle(&handle_);
  ASSERT_EQ(login(*client, *gateway), 0);

  auto request = std::async(std::launch::async, [] {
    const gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
    return lease ? subscribe_all(*lease.get()) : lease.code();
  });
  ASSERT_FALSE(gateway->wait_event("subscribe d1").empty());
  trigger = true;
  ASSERT_EQ(uninstanced.get_future().wait_for(20s), std::future_status::ready);
  ASSERT_EQ(request.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(request.get(), gw::ERR_CLIENT_QUITTING);
  gw::ClientFactory::Uninstance();
  EXPECT_TRUE(session_ended(*gateway, events_with(*gateway, "login d1").at(0)));
  EXPECT_TRUE(wait_threads(threads));
}

}  // namespace
}  // namespace kvr_test
