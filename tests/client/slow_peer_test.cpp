// Peers that send a frame one byte at a time hold neither a login, nor the session, nor Close;
// a legal frame of tens of MiB still arrives at the default time-outs.
#include <chrono>

#include "client/client_test_support.h"

namespace kvr_test {
namespace {

class SlowPeerTest : public ClientTest {
 protected:
  using Clock = std::chrono::steady_clock;
};

// A login reply announced at 1 MiB and trickled at a byte every 300 ms: the reply's receive
// ends within its bound (recv_wait_timeout 2 s: reading takes at most 1 s), the login fails,
// and it says so once.
TEST_F(SlowPeerTest, ATrickledLoginReplyEndsTheLoginWithinItsBound) {
  auto gateway = start_data_server("read-login,send-length=1048576,trickle=100/300");
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(client.AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  const auto start = Clock::now();
  EXPECT_EQ(client.LoginByToken("user", "token"), gw::ERR_LINK_INVALID);
  // A second before the connect and one after the attempt belong to the login's rules.
  EXPECT_LT(Clock::now() - start, 6s);
  EXPECT_EQ(handle_.count("login-failed:" + std::to_string(gw::ERR_LINK_INVALID)), 1);
}

// At the default receive time-outs a trickled frame would hold the receive thread for half a
// minute: the server time-out still drops that stream at once and the session logs in again,
// and a Close while the next stream trickles returns at once.
TEST_F(SlowPeerTest, ATrickledFrameHoldsNeitherTheSessionNorItsClose) {
  ASSERT_EQ(gw::set_int_property_value("recv_wait_timeout", 30), 0);
  ASSERT_EQ(gw::set_int_property_value("recv_n_timeout", 3), 0);
  const std::string trickled = "data-login,send-length=1048576,trickle=200/300";
  auto gateway = start_data_server(trickled + ";" + trickled);
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  // server_heartbeat_timeout is 3 s: the silence of whole frames ends the first stream.
  EXPECT_TRUE(handle_.wait_event("reconnect", 1, 10s));
  EXPECT_EQ(wait_events(*gateway, "trickle d1", 2), 2u);
  std::this_thread::sleep_for(500ms);  // the new receive thread is inside the trickled frame
  const auto start = Clock::now();
  client.Close();
  EXPECT_LT(Clock::now() - start, 1s);
}

// A frame of 30 MiB (which the client cannot decode) is read whole at the default time-outs:
// the record pushed behind it arrives on the same stream.
TEST_F(SlowPeerTest, AFrameOfTensOfMiBArrivesAtTheDefaultTimeOuts) {
  ASSERT_EQ(gw::set_int_property_value("recv_wait_timeout", 30), 0);
  ASSERT_EQ(gw::set_int_property_value("recv_n_timeout", 3), 0);
  constexpr long long kFrame = 30ll << 20;
  auto gateway = start_data_server("data-login,send-length=" + std::to_string(kFrame) +
                                   ",send-bytes=" + std::to_string(kFrame - 8) +
                                   ",market=push:1/push-at:login/beat:500");
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  EXPECT_TRUE(handle_.wait_records(1));
  EXPECT_EQ(wait_events(*gateway, "login d1", 1), 1u);
  EXPECT_EQ(handle_.count("reconnect"), 0);
}

}  // namespace
}  // namespace kvr_test
