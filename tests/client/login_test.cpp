// Logins through the client: backup discovery servers and their parsing, the retry rule, the
// TLS probe, and the cases that make no attempt at all.
#include <future>

#include "client/backup_servers.h"
#include "client/client_access.h"
#include "client/client_test_support.h"
#include "connection/connection_test_support.h"
#include "kvr_gateway/client_factory.h"
#include "support/bounded_wait.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace kvr_test {
namespace {

TEST(BackupServers, EntriesAreParsedOrSkippedWithTheirReason) {
  LogCapture::instance().clear();
  std::vector<std::string> ips;
  std::vector<int> ports;
  gw::parse_backup_servers(
      {"10.0.0.1:9000", "nocolon", "h:abc", "h2:8000xyz", "h3:99999999999", "h4: 7", ":1"}, &ips,
      &ports);
  EXPECT_EQ(ips, (std::vector<std::string>{"10.0.0.1", "h2", "h4", ""}));
  EXPECT_EQ(ports, (std::vector<int>{9000, 8000, 7, 1}));
  EXPECT_EQ(LogCapture::instance().count_message("parse nocolon failed"), 1);
  EXPECT_EQ(LogCapture::instance().count_message("parse h:abc failed invalid stoi argument"), 1);
  EXPECT_EQ(LogCapture::instance().count_message(
                "parse h3:99999999999 failed stoi argument out of range"),
            1);
}

class LoginTest : public ClientTest {
 protected:
  // Gateway options with a TLS identity for 127.0.0.1 that this process trusts.
  std::vector<std::string> tls_gateway(std::vector<std::string> servers) {
    const auto ca = TestIdentity::make_ca("client-test-ca");
    trust(dir_, ca, "ca");
    auto options =
        tls_options(dir_, TestIdentity::make_server(ca, "gateway", "IP:127.0.0.1"), "server");
    options.insert(options.end(), servers.begin(), servers.end());
    return options;
  }

  static int logged(const std::string& text) {
    return LogCapture::instance().count_containing(text);
  }

  TempDir dir_;
};

TEST_F(LoginTest, AnEmptyBackupListIsRefusedBeforeAnythingStarts) {
  gw::KvrGatewayClient client(true);
  EXPECT_EQ(client.LoginByServiceDiscovery("127.0.0.1", 1, "u", "p", false, {}),
            gw::ERR_INVALID_IP);
  EXPECT_EQ(LogCapture::instance().count_message("backup list is empty, please check again"), 1);
  EXPECT_FALSE(client.dispatch_pool_start());
}

TEST_F(LoginTest, TheMainServerIsTriedAndThenEachBackup) {
  ASSERT_EQ(gw::set_int_property_value("login_discovery_try_count", 2), 0);
  TestGateway gateway(
      tls_gateway({"--server", "gone:refuse", "--server", "disc:tls:discovery-login=d1/tok-1",
                   "--server", "d1:plain:data-login=tok-1,market=beat:500"}));
  ASSERT_TRUE(gateway.ready());
  gw::KvrGatewayClient client(true);
  client.RegistHandle(&handle_);
  EXPECT_EQ(client.LoginByServiceDiscovery(
                "127.0.0.1", gateway.port("gone"), "u", kTestPassword, false,
                {"bad-entry", "127.0.0.1:" + std::to_string(gateway.port("disc"))}),
            0);
  EXPECT_EQ(logged("===  try to LoginByServiceDiscovery [1/2] ... ==="), 2);
  EXPECT_EQ(logged("===  try to LoginByServiceDiscovery [2/2] ... ==="), 1);
  EXPECT_EQ(logged("start to login by backup discovery server list"), 1);
  EXPECT_EQ(handle_.count("login-success"), 1);
  EXPECT_TRUE(gw::detail::ClientAccess::has_logged_in(client));
}

TEST_F(LoginTest, WithoutAUsableBackupOnlyTheMainServerIsTried) {
  TestGateway gateway({"--server", "gone:refuse"});
  ASSERT_TRUE(gateway.ready());
  gw::KvrGatewayClient client(true);
  client.RegistHandle(&handle_);
  const int ret =
      client.LoginByServiceDiscovery("127.0.0.1", gateway.port("gone"), "u", "p", false, {"x"});
  EXPECT_LT(ret, 0);
  EXPECT_EQ(handle_.count("login-failed:" + std::to_string(ret)), 1);
  EXPECT_EQ(logged("backup list is empty, login discovery service failed!"), 1);
  EXPECT_EQ(logged("start to login by backup discovery server list"), 0);
}

TEST_F(LoginTest, ARefusalEndsTheTriesOnThatServerOnly) {
  ASSERT_EQ(gw::set_int_property_value("login_discovery_try_count", 3), 0);
  TestGateway gateway(tls_gateway({"--server", "no:tls:login-refuse=401/bad password"}));
  ASSERT_TRUE(gateway.ready());
  gw::KvrGatewayClient client(true);
  const std::string backup = "127.0.0.1:" + std::to_string(gateway.port("no"));
  EXPECT_EQ(
      client.LoginByServiceDiscovery("127.0.0.1", gateway.port("no"), "u", "p", false, {backup}),
      gw::ERR_LOGIN_REFUSED);
  // One attempt against the main server, one against the backup.
  EXPECT_EQ(wait_events(gateway, "login no", 2), 2u);
}

TEST_F(LoginTest, TheProbeRefusesADiscoveryServerWithoutTls) {
  TestGateway gateway({"--server", "plain:plain:read-login"});
  ASSERT_TRUE(gateway.ready());
  gw::KvrGatewayClient client;  // made without TLS: the probe speaks TLS all the same
  client.RegistHandle(&handle_);
  EXPECT_EQ(client.LoginByServiceDiscovery("127.0.0.1", gateway.port("plain"), "u", "p", false),
            gw::ERR_SSL_VERIFY);
  EXPECT_TRUE(handle_.events().empty());
  EXPECT_TRUE(events_with(gateway, "login plain").empty());
  EXPECT_EQ(client.LoginByServiceDiscovery("127.0.0.1", 0, "u", "p", false), gw::ERR_SSL_INIT);
}

// The password goes out encoded with the key that init_env took from the environment.
TEST_F(LoginTest, TheProbedDiscoveryLoginReachesTheDataServer) {
  TestGateway gateway(tls_gateway({"--server", "disc:tls:discovery-login=d1/tok-2", "--server",
                                   "d1:plain:data-login=tok-2,market=beat:500"}));
  ASSERT_TRUE(gateway.ready());
  gw::KvrGatewayClient client(true);
  EXPECT_EQ(
      client.LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), "u", kTestPassword, false),
      0);
  EXPECT_TRUE(gw::detail::ClientAccess::has_logged_in(client));
  EXPECT_EQ(field(gateway.wait_event("login disc"), "secret"), gw::encode_to_hex(kTestPassword));
}

// A discovery server that accepts and never answers the TLS handshake holds a login only until
// the host ends it: Close and Uninstance end the certificate check within a second, the probe's
// (the login without backups) as much as the connection's (with backups), with the code a Close
// gives a running login.
TEST_F(LoginTest, CloseAndUninstanceEndACertificateCheckThatGetsNoAnswer) {
  ASSERT_EQ(gw::set_int_property_value("connect_wait_time", 30), 0);
  const auto ca = TestIdentity::make_ca("client-test-ca");
  trust(dir_, ca, "ca");
  TestGateway gateway({"--server", "mute:plain:silent"});
  ASSERT_TRUE(gateway.ready());
  const int port = gateway.port("mute");
  const std::string mute = "127.0.0.1:" + std::to_string(port);
  for (const bool backups : {false, true}) {
    for (const bool uninstance : {false, true}) {
      SCOPED_TRACE(std::string(backups ? "with backups" : "probed") +
                   (uninstance ? ", Uninstance" : ", Close"));
      gw::ClientInterface* client =
          gw::ClientFactory::Instance()->CreateClient(true, (dir_.path() / "trusted-ca").c_str());
      ASSERT_NE(client, nullptr);
      auto login = std::async(std::launch::async, [&] {
        return backups ? client->LoginByServiceDiscovery("127.0.0.1", port, "u", "p", false, {mute})
                       : client->LoginByServiceDiscovery("127.0.0.1", port, "u", "p", false);
      });
      ASSERT_FALSE(gateway.wait_event("accept mute").empty());
      std::this_thread::sleep_for(300ms);
      const auto ended = std::chrono::steady_clock::now();
      if (uninstance) {
        gw::ClientFactory::Uninstance();
      } else {
        client->Close();
      }
      ready_or_exit(login, 35s, "the login");
      EXPECT_EQ(login.get(), gw::ERR_CLIENT_QUITTING);
      EXPECT_LT(std::chrono::steady_clock::now() - ended, 1s);
      gw::ClientFactory::Uninstance();
    }
  }
}

TEST_F(LoginTest, NoAttemptIsNoSuccess) {
  auto gateway = start_data_server(data_script(""));
  ASSERT_EQ(gw::set_int_property_value("login_try_count", 0), 0);
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  EXPECT_EQ(login(client, *gateway), gw::ERR_ALL_SERVERS_LOGIN_FAILED);
  EXPECT_EQ(client.LoginByToken("u", "t"), gw::ERR_ALL_SERVERS_LOGIN_FAILED);
  EXPECT_FALSE(gw::detail::ClientAccess::has_logged_in(client));
  EXPECT_TRUE(events_with(*gateway, "login d1").empty());
}

}  // namespace
}  // namespace kvr_test
