// TLS connections: the peer's chain and its name or address are verified.
#include <chrono>
#include <future>

#include "connection/connection_test_support.h"
#include "kvr_gateway/address_map.h"
#include "kvr_gateway/error_code.h"
#include "support/bounded_wait.h"

namespace gw = com::zarq::kvr::gateway;
using kvr_test::ConnectionTest;
using kvr_test::TestGateway;
using kvr_test::TestIdentity;

namespace {

// Each gateway gets its own certificate files in dir_, named by a running count in servers_.
// Several gateways in one test therefore never overwrite each other's files.
class TlsConnectionTest : public ConnectionTest {
 protected:
  // A gateway whose TLS server "t1" presents a certificate of `ca` for `names`.
  std::unique_ptr<TestGateway> tls_gateway(const TestIdentity& ca, const std::string& names) {
    const auto server = TestIdentity::make_server(ca, "gateway", names);
    auto args = kvr_test::tls_options(dir_, server, "server" + std::to_string(++servers_));
    args.push_back("--server");
    args.push_back("t1:tls:echo");
    return std::make_unique<TestGateway>(args);
  }

  kvr_test::TempDir dir_;
  int servers_ = 0;
};

TEST_F(TlsConnectionTest, TrustedServerByAddressAndByName) {
  const auto ca = TestIdentity::make_ca("test-ca");
  kvr_test::trust(dir_, ca, "ca");
  // The certificate names both the address and localhost, so connecting by either must verify. A
  // new gateway is made for each host.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto gateway = tls_gateway(ca, "IP:127.0.0.1,DNS:localhost");
    ASSERT_TRUE(gateway->ready());
    const int port = gateway->port("t1");
    kvr_test::LogCapture::instance().clear();
    // The host is passed as given, and the success log must show it unchanged with the port.
    auto conn = connect(port, true, nullptr, host);
    ASSERT_TRUE(conn->stream_valid()) << host;
    EXPECT_EQ(
        logged("create ssl stream  to [" + host + ":" + std::to_string(port) + "] successfully!!!"),
        1);
    EXPECT_NE(gateway->wait_event("tls-accepted t1"), "");

    // Five bytes each way check that the TLS link carries data, not just that the handshake ended.
    char reply[5] = {};
    ASSERT_EQ(conn->Send("hello", 5, 1), 0);
    ASSERT_EQ(conn->Receive(reply, 5, 1, true), 0);
    EXPECT_EQ(std::string(reply, 5), "hello");
  }
}

TEST_F(TlsConnectionTest, IgnoresAddressAndPortMaps) {
  const auto ca = TestIdentity::make_ca("test-ca");
  kvr_test::trust(dir_, ca, "ca");
  auto gateway = tls_gateway(ca, "IP:127.0.0.1");
  ASSERT_TRUE(gateway->ready());
  const int port = gateway->port("t1");
  // The maps point at an address and port where the gateway is not. A valid stream and no mapping
  // log together show that the TLS connect left both maps unused.
  gw::add_ip_map("127.0.0.1", "192.0.2.1");
  gw::add_port_map(port, 9);
  kvr_test::LogCapture::instance().clear();
  auto conn = connect(port, true);
  EXPECT_TRUE(conn->stream_valid());
  EXPECT_EQ(logged("has been mapped to"), 0);
  gw::delete_ip_map("127.0.0.1");
  gw::delete_port_map(port);
}

// With trusted_ca false, a CA other than the signer is trusted instead. `names` and `cause` give
// the certificate's alternative names and the expected log text.
struct RefusedCase {
  const char* name;
  bool trusted_ca;
  const char* names;  // subject alternative names of the server certificate
  const char* cause;  // OpenSSL's text for the verification result
};

class TlsRefused : public TlsConnectionTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TlsRefused, FailsWithTheVerificationCode) {
  const RefusedCase& c = GetParam();
  const auto server_ca = TestIdentity::make_ca("server-ca");
  const auto other_ca = TestIdentity::make_ca("other-ca");
  // Only one CA is trusted in each case: server_ca or other_ca.
  kvr_test::trust(dir_, c.trusted_ca ? server_ca : other_ca, "ca");
  auto gateway = tls_gateway(server_ca, c.names);
  ASSERT_TRUE(gateway->ready());
  kvr_test::LogCapture::instance().clear();
  int rc = 0;
  // Passing rc stops connect from asserting success, so the failure code can be checked here.
  auto conn = connect(gateway->port("t1"), true, &rc);
  EXPECT_EQ(rc, gw::ERR_SSL_VERIFY);
  EXPECT_FALSE(conn->stream_valid());
  EXPECT_EQ(logged(std::string("ssl peer verification failed for [127.0.0.1], cause: ") + c.cause),
            1);
  // Both the verification cause and the failed stream must be logged, exactly once each.
  EXPECT_EQ(logged("create ssl stream to [127.0.0.1:" + std::to_string(gateway->port("t1")) +
                   "] failed!"),
            1);
  EXPECT_NE(gateway->wait_event("tls-failed t1"), "");  // the server saw the handshake end
}

// The case names become the test suffixes, UntrustedChain and OtherAddress.
INSTANTIATE_TEST_SUITE_P(Peers, TlsRefused,
                         ::testing::Values(RefusedCase{"UntrustedChain", false, "IP:127.0.0.1",
                                                       "unable to get local issuer certificate"},
                                           RefusedCase{"OtherAddress", true,
                                                       "IP:10.1.2.3,DNS:localhost",
                                                       "IP address mismatch"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TlsConnectionTest, VerificationFailureFallsThroughToTheNextServer) {
  const auto ca = TestIdentity::make_ca("server-ca");
  kvr_test::trust(dir_, ca, "ca");
  auto wrong = tls_gateway(ca, "IP:10.1.2.3");
  auto right = tls_gateway(ca, "IP:127.0.0.1");
  ASSERT_TRUE(wrong->ready() && right->ready());
  gw::ConnectionWrapper conn(&probe_, true);
  ASSERT_EQ(conn.AddServerInfo("127.0.0.1", wrong->port("t1")), 0);
  ASSERT_EQ(conn.AddServerInfo("127.0.0.1", right->port("t1")), 0);
  EXPECT_EQ(conn.Start(), 0);
  EXPECT_TRUE(conn.stream_valid());
  EXPECT_NE(right->wait_event("tls-accepted t1"), "");
}

// The heartbeat thread finds the stream broken (its server time-out) while a login's connect
// is in its TLS handshake with a peer that does not answer: the handshake goes on, and nobody
// is asked for a relogin; a Close (a drop) ends it at once.
TEST_F(TlsConnectionTest, ABreakLeavesAConnectUnderWayAndADropEndsIt) {
  using namespace std::chrono_literals;
  // The 30 s connect wait keeps the handshake pending when Close comes. The 1 s bound after the
  // Close then shows that the Close, not the wait, ended it.
  gw::set_int_property_value("connect_wait_time", 30);
  TestGateway gateway({"--server", "mute:plain:silent"});
  ASSERT_TRUE(gateway.ready());
  gw::ConnectionWrapper conn(&probe_, true);
  ASSERT_EQ(conn.AddServerInfo("127.0.0.1", gateway.port("mute")), 0);
  // Start runs on its own thread. Accept on the silent plain server means TCP is up while the
  // handshake waits for an answer that never comes.
  auto start = std::async(std::launch::async, [&] { return conn.Start(); });
  ASSERT_NE(gateway.wait_event("accept mute"), "");

  // After the stream is marked broken, the pending Start must still be running 500 ms later, and
  // no relogin may have been asked.
  conn.SetStreamInvalid(false);
  EXPECT_EQ(start.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(probe_.requests.load(), 0);

  const auto closed = std::chrono::steady_clock::now();
  conn.Close();
  // Waits at most 5 s for the connect to finish before its result is read.
  kvr_test::ready_or_exit(start, 5s, "the connect");
  EXPECT_EQ(start.get(), gw::ERR_ALL_SERVERS_LOGIN_FAILED);
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 1s);
  EXPECT_EQ(probe_.requests.load(), 0);
}

}  // namespace
