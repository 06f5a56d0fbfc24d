// Connecting: the first server of the list that answers, address and port maps, local ports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "connection/connection_test_support.h"
#include "kvr_gateway/address_map.h"
#include "kvr_gateway/error_code.h"
#include "support/loopback_port.h"
#include "support/test_gateway.h"

namespace gw = com::zarq::kvr::gateway;
using gw::ConnectionWrapper;
using kvr_test::ConnectionTest;
using kvr_test::port_is_free;
using kvr_test::TestGateway;

namespace {

std::string where(int port) { return "[127.0.0.1:" + std::to_string(port) + "]"; }

TEST_F(ConnectionTest, ConnectsToTheFirstServerThatAnswers) {
  TestGateway gateway({"--server", "r1:refuse", "--server", "r2:refuse", "--server",
                       "d1:plain:silent", "--server", "d2:plain:silent"});
  ASSERT_TRUE(gateway.ready());
  ConnectionWrapper conn(&probe_, false);
  for (const char* name : {"r1", "r2", "d1", "d2"}) {
    ASSERT_EQ(conn.AddServerInfo("127.0.0.1", gateway.port(name)), 0);
  }
  ASSERT_EQ(conn.Start(), 0);
  EXPECT_TRUE(conn.stream_valid());
  for (const char* name : {"r1", "r2"}) {
    EXPECT_EQ(logged("create stream to " + where(gateway.port(name)) +
                     " failed! err=" + std::to_string(ECONNREFUSED) + "("),
              1)
        << name;
  }
  EXPECT_EQ(logged("create stream to " + where(gateway.port("d1")) + " successfully!!!"), 1);
  EXPECT_NE(gateway.wait_event("accept d1"), "");
  EXPECT_EQ(probe_.requests, 0);

  // A second Start makes a fresh connection to the same first live server.
  ASSERT_EQ(conn.Start(), 0);
  EXPECT_NE(gateway.wait_event("eof d1"), "");
  EXPECT_NE(gateway.wait_event("accept d1"), "");
  EXPECT_TRUE(gateway.wait_event("accept d2", std::chrono::milliseconds(200)).empty());
}

TEST_F(ConnectionTest, NoServerToConnectTo) {
  TestGateway gateway({"--server", "r1:refuse"});
  ASSERT_TRUE(gateway.ready());
  ConnectionWrapper empty(&probe_, false);
  EXPECT_EQ(empty.Start(), gw::ERR_ALL_SERVERS_LOGIN_FAILED);

  ConnectionWrapper refused(&probe_, false);
  ASSERT_EQ(refused.AddServerInfo("127.0.0.1", gateway.port("r1")), 0);
  EXPECT_EQ(refused.Start(), gw::ERR_ALL_SERVERS_LOGIN_FAILED);
  EXPECT_FALSE(refused.stream_valid());
  EXPECT_EQ(logged("connect failed, try to relogin"), 2);
  EXPECT_EQ(probe_.requests, 2);  // a failed Start asks the session to log in again
}

TEST_F(ConnectionTest, AddServerInfoRefusesBadInput) {
  struct Case {
    std::string ip;
    int port;
    int rc;
  };
  ConnectionWrapper conn(&probe_, false);
  for (const Case& c :
       {Case{"", 9000, gw::ERR_INVALID_IP}, Case{"127.0.0.1", 0, gw::ERR_INVALID_PORT},
        Case{"127.0.0.1", -1, gw::ERR_INVALID_PORT},
        Case{"127.0.0.1", 65536, gw::ERR_INVALID_PORT}}) {
    EXPECT_EQ(conn.AddServerInfo(c.ip, c.port), c.rc) << c.ip << ":" << c.port;
  }
  // Nothing was added, so there is nothing to connect to.
  EXPECT_EQ(conn.Connect(), gw::ERR_ALL_SERVERS_LOGIN_FAILED);
}

TEST_F(ConnectionTest, PlainConnectionFollowsAddressAndPortMaps) {
  TestGateway gateway({"--server", "d1:plain:silent"});
  ASSERT_TRUE(gateway.ready());
  const int port = gateway.port("d1");
  gw::add_ip_map("gateway.invalid", "127.0.0.1");
  gw::add_port_map(7, port);
  kvr_test::LogCapture::instance().clear();
  auto conn = connect(7, false, nullptr, "gateway.invalid");
  EXPECT_TRUE(conn->stream_valid());
  EXPECT_EQ(logged("ip:gateway.invalid has been mapped to ip:127.0.0.1"), 1);
  EXPECT_EQ(logged("port:7 has been mapped to port:" + std::to_string(port)), 1);
  EXPECT_EQ(logged("create stream to " + where(port) + " successfully!!!"), 1);
  EXPECT_NE(gateway.wait_event("accept d1"), "");
  gw::delete_ip_map("gateway.invalid");
  gw::delete_port_map(7);
}

TEST_F(ConnectionTest, EmptyAddressAndPortsBelowOneAreNotMapped) {
  TestGateway gateway({"--server", "d1:plain:silent"});
  ASSERT_TRUE(gateway.ready());
  const int port = gateway.port("d1");
  gw::add_ip_map("127.0.0.1", "");
  gw::add_port_map(port, 0);
  kvr_test::LogCapture::instance().clear();
  auto conn = connect(port);
  EXPECT_EQ(logged("has been mapped to"), 0);
  EXPECT_EQ(logged("create stream to " + where(port) + " successfully!!!"), 1);
  gw::add_port_map(port, -3);
  kvr_test::LogCapture::instance().clear();
  EXPECT_EQ(conn->Start(), 0);
  EXPECT_EQ(logged("has been mapped to"), 0);
  gw::delete_ip_map("127.0.0.1");
  gw::delete_port_map(port);
}

// A socket bound to a port nobody uses, held until the test ends: the port is busy for others.
struct HeldPort {
  HeldPort() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
  }
  ~HeldPort() { close(fd); }
  int fd = -1;
  int port = 0;
};

TEST_F(ConnectionTest, BindsTheFirstFreeLocalPortOfTheRange) {
  TestGateway gateway({"--server", "d1:plain:silent"});
  ASSERT_TRUE(gateway.ready());
  // A busy port followed by a free one.
  std::unique_ptr<HeldPort> busy;
  for (int attempt = 0; attempt < 50 && busy == nullptr; ++attempt) {
    auto held = std::make_unique<HeldPort>();
    if (held->port > 0 && held->port < 65535 && port_is_free(held->port + 1))
      busy = std::move(held);
  }
  ASSERT_NE(busy, nullptr);
  const unsigned start = static_cast<unsigned>(busy->port);
  gw::open_bind_port(start, start + 2);
  auto conn = connect(gateway.port("d1"));
  gw::close_bind_port();

  EXPECT_EQ(logged("connect server failed when bind local port: " + std::to_string(start) +
                   ", cause: " + std::strerror(EADDRINUSE)),
            1);
  EXPECT_EQ(logged("bind local port: " + std::to_string(start + 1) + " successfully"), 1);
  EXPECT_EQ(gateway.wait_event("accept d1"), "accept d1 127.0.0.1 " + std::to_string(start + 1));
}

TEST_F(ConnectionTest, EmptyLocalPortRangeConnectsNowhere) {
  TestGateway gateway({"--server", "d1:plain:silent"});
  ASSERT_TRUE(gateway.ready());
  gw::open_bind_port(40000, 40000);
  int rc = 0;
  auto conn = connect(gateway.port("d1"), false, &rc);
  gw::close_bind_port();
  EXPECT_EQ(rc, gw::ERR_ALL_SERVERS_LOGIN_FAILED);
  EXPECT_TRUE(gateway.wait_event("accept", std::chrono::milliseconds(200)).empty());
}

TEST_F(ConnectionTest, StartGivesWayToAConcurrentStart) {
  // A TLS client against a server that never answers the handshake keeps its Start busy.
  gw::set_int_property_value("connect_wait_time", 2);
  TestGateway gateway({"--server", "d1:plain:silent"});
  ASSERT_TRUE(gateway.ready());
  ConnectionWrapper conn(&probe_, true);
  ASSERT_EQ(conn.AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  int first = 0;
  std::thread busy([&] { first = conn.Start(); });
  ASSERT_NE(gateway.wait_event("accept d1"), "");
  EXPECT_EQ(conn.Start(), gw::ERR_LOCK_FAILED);
  EXPECT_EQ(logged("try acquire quit mutex for start failed!"), 1);
  busy.join();
  EXPECT_EQ(first, gw::ERR_ALL_SERVERS_LOGIN_FAILED);
}

// A drop that comes before a connect begins its link (a Close just after its owner's last look
// at whether it was closed) is not lost to that connect: it gives up at once, connecting nothing
// and asking for no relogin, until the owner lifts the drop.
TEST_F(ConnectionTest, ADropBeforeTheConnectBeginsItsLinkEndsThatConnect) {
  TestGateway gateway({"--server", "d1:plain:silent"});
  ASSERT_TRUE(gateway.ready());
  ConnectionWrapper conn(&probe_, false);
  ASSERT_EQ(conn.AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  conn.Close();
  EXPECT_EQ(conn.Start(), gw::ERR_ALL_SERVERS_LOGIN_FAILED);
  EXPECT_FALSE(conn.stream_valid());
  EXPECT_EQ(probe_.requests, 0);
  EXPECT_TRUE(gateway.wait_event("accept d1", std::chrono::milliseconds(300)).empty());
  conn.Reopen();
  EXPECT_EQ(conn.Start(), 0);
  EXPECT_NE(gateway.wait_event("accept d1"), "");
}

// A link put down on one thread while another thread connects the next one: the shutdown of the
// old link's reading side never reaches the socket of the new one, which reads what its server
// sends. Many rounds, since the two meet only at some of them.
TEST_F(ConnectionTest, PuttingALinkDownNeverShutsTheNextLinksSocket) {
  TestGateway gateway({"--server", "d1:plain:echo"});
  ASSERT_TRUE(gateway.ready());
  ConnectionWrapper conn(&probe_, false);
  ASSERT_EQ(conn.AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(conn.Start(), 0) << round;
    std::thread breaker([&] { conn.SetStreamInvalid(false); });
    // The next link, begun while the break of this one may still be under way.
    while (conn.link().state == ConnectionWrapper::LinkState::kConnected) std::this_thread::yield();
    ASSERT_EQ(conn.Start(), 0) << round;
    breaker.join();
    if (!conn.stream_valid()) continue;  // the break came after the connect: it took this link
    char reply[4] = {};
    ASSERT_EQ(conn.Send("ping", 4, 2), 0) << round;
    ASSERT_EQ(conn.Receive(reply, 4, 2, true), 0) << round;
    EXPECT_EQ(std::string(reply, 4), "ping");
  }
}

TEST_F(ConnectionTest, CloseOfANeverStartedConnectionLogsNothing) {
  ConnectionWrapper conn(&probe_, false);
  conn.Close();
  conn.CloseStream();
  EXPECT_FALSE(conn.stream_valid());
  EXPECT_TRUE(kvr_test::LogCapture::instance().lines().empty());
  EXPECT_EQ(probe_.requests, 0);
}

}  // namespace
