// Descriptors: none left behind, and any descriptor number works.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "connection/connection_test_support.h"
#include "kvr_gateway/error_code.h"
#include "support/proc_entries.h"

namespace gw = com::zarq::kvr::gateway;
using gw::ConnectionWrapper;
using kvr_test::ConnectionTest;
using kvr_test::TestGateway;

namespace {

class ResourcesTest : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    kvr_test::trust(dir_, ca_, "ca");
    auto args = kvr_test::tls_options(
        dir_, kvr_test::TestIdentity::make_server(ca_, "good", "IP:127.0.0.1"), "good");
    for (const char* server : {"r:refuse", "p:plain:echo", "t:tls:echo"}) {
      args.push_back("--server");
      args.push_back(server);
    }
    gateway_ = std::make_unique<TestGateway>(args);
    ASSERT_TRUE(gateway_->ready());
  }

  // Connects (a refused server first), moves a few bytes, and checks the echo.
  void round_trip(ConnectionWrapper& conn, const char* server) {
    // Clearing first lets one wrapper serve many rounds. The refused server ahead of the target
    // makes each Start fail one connect before succeeding, so descriptors of failed attempts are
    // counted too.
    conn.ClearServerInfos();
    ASSERT_EQ(conn.AddServerInfo("127.0.0.1", gateway_->port("r")), 0);
    ASSERT_EQ(conn.AddServerInfo("127.0.0.1", gateway_->port(server)), 0);
    ASSERT_EQ(conn.Start(), 0);
    char reply[4] = {};
    ASSERT_EQ(conn.Send("ping", 4, 1), 0);
    ASSERT_EQ(conn.Receive(reply, 4, 2, true), 0);
    EXPECT_EQ(std::string(reply, 4), "ping");
  }

  kvr_test::TempDir dir_;
  const kvr_test::TestIdentity ca_ = kvr_test::TestIdentity::make_ca("ca");
  std::unique_ptr<TestGateway> gateway_;
};

TEST_F(ResourcesTest, NoDescriptorIsLeftOpen) {
  // Warm-up: the library's one-time set-up may open descriptors that stay for good.
  {
    ConnectionWrapper plain(&probe_, false);
    round_trip(plain, "p");
    ConnectionWrapper tls(&probe_, true);
    round_trip(tls, "t");
  }
  // The baseline is taken only after the warm-up, so one-time descriptors are not taken for leaks.
  const int before = kvr_test::count_entries("/proc/self/fd");
  {
    ConnectionWrapper plain(&probe_, false);
    ConnectionWrapper tls(&probe_, true);
    for (int i = 0; i < 3; ++i) {
      round_trip(plain, "p");
      round_trip(tls, "t");
    }
    // A refused TLS handshake too.
    const auto other = kvr_test::TestIdentity::make_ca("other");
    auto args = kvr_test::tls_options(
        dir_, kvr_test::TestIdentity::make_server(other, "bad", "IP:127.0.0.1"), "bad");
    args.push_back("--server");
    args.push_back("t:tls:echo");
    TestGateway untrusted(args);
    ASSERT_TRUE(untrusted.ready());
    // The untrusted gateway opens descriptors of its own, so a second baseline is taken after it.
    // The check below then measures only the refused connection.
    const int with_gateway = kvr_test::count_entries("/proc/self/fd");
    ConnectionWrapper refused(&probe_, true);
    ASSERT_EQ(refused.AddServerInfo("127.0.0.1", untrusted.port("t")), 0);
    // The server certificate comes from a CA not trusted here, so peer verification fails.
    EXPECT_EQ(refused.Start(), gw::ERR_SSL_VERIFY);
    refused.Close();
    // After the failed TLS Start and its Close, the count must be back at with_gateway.
    EXPECT_EQ(kvr_test::count_entries("/proc/self/fd"), with_gateway);
    plain.Close();
    tls.Close();
  }
  // All wrappers and the untrusted gateway are gone at the end of the scope, so the count must
  // equal the first baseline.
  EXPECT_EQ(kvr_test::count_entries("/proc/self/fd"), before);
  // The Closes must reach the servers: each one sees end of stream.
  EXPECT_NE(gateway_->wait_event("eof p"), "");
  EXPECT_NE(gateway_->wait_event("eof t"), "");
}

// Readiness waits use poll: select's descriptor sets end at 1023.
TEST_F(ResourcesTest, WorksAboveDescriptor1023) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // A hard limit under 1200 skips the test. Otherwise the soft limit is raised to at most 2048,
  // never past the hard limit.
  if (limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit too low: " << limit.rlim_max;
  if (limit.rlim_cur < 1200) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2048);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  std::vector<int> fillers;
  int fd;
  while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && fd < 1100) fillers.push_back(fd);
  ASSERT_GE(fd, 1100);
  // The descriptor that stopped the loop is kept as well, so it is closed at the end.
  fillers.push_back(fd);
  for (const char* server : {"p", "t"}) {
    ConnectionWrapper conn(&probe_, std::string(server) == "t");
    round_trip(conn, server);
  }
  for (int f : fillers) close(f);
}

}  // namespace
