// What a C++ host's clients trust, logging in over TLS to the test gateway: a factory's client
// the CA folder it was made with, whatever else was loaded before or since; a client the host
// makes itself what the last load_trusted_ca_folder loaded, never an earlier load's certificates.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection/connection_test_support.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/tls_trust.h"
#include "support/gateway_events.h"
#include "support/protocol_env.h"
#include "support/temp_dir.h"
#include "support/test_gateway.h"
#include "support/test_pki.h"
#include "tls/tls_fixture.h"

namespace kvr_test {
namespace {

namespace gw = com::zarq::kvr::gateway;

class ClientTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_tls_login_env());
    const TestIdentity ca = TestIdentity::make_ca("client-trust-ca");
    gateway_ca_ = dir_.write("gateway/ca.crt", ca.certificate_pem()).parent_path().string();
    other_ca_ =
        dir_.write("other/ca.crt", TestIdentity::make_ca("client-trust-other-ca").certificate_pem())
            .parent_path()
            .string();
    auto options =
        tls_options(dir_, TestIdentity::make_server(ca, "gateway", "IP:127.0.0.1"), "server");
    for (const char* server :
         {"disc:tls:discovery-login=d1/tok-1", "d1:plain:data-login=tok-1,market=beat:500"}) {
      options.push_back("--server");
      options.push_back(server);
    }
    gateway_ = std::make_unique<TestGateway>(options);
    ASSERT_TRUE(gateway_->ready());
  }

  void TearDown() override { gw::ClientFactory::Uninstance(); }

  // A login through the discovery server with a backup (the connection checks the server), and
  // one without (the certificate probe checks it first): both give `expected`, and only a
  // successful one sends the password.
  void expect_logins(gw::ClientInterface* client, int expected) {
    ASSERT_NE(client, nullptr);
    const int port = gateway_->port("disc");
    const std::string backup = "127.0.0.1:" + std::to_string(port);
    for (const bool probed : {false, true}) {
      SCOPED_TRACE(probed ? "probed" : "with a backup");
      const int before = count_events(*gateway_, "login disc");
      const int ret =
          probed ? client->LoginByServiceDiscovery("127.0.0.1", port, "u", kTestPassword, false)
                 : client->LoginByServiceDiscovery("127.0.0.1", port, "u", kTestPassword, false,
                                                   {backup});
      EXPECT_EQ(ret, expected);
      if (expected == 0) {
        EXPECT_EQ(wait_events(*gateway_, "login disc", before + 1), before + 1u);
      } else {
        EXPECT_EQ(count_events(*gateway_, "login disc"), before);
      }
      client->Close();
    }
  }

  TempDir dir_;
  std::string gateway_ca_;
  std::string other_ca_;
  std::unique_ptr<TestGateway> gateway_;
};

// Each case: the folder loaded before (by load_trusted_ca_folder, and by a factory's client made
// and logged in with it), the folder the client is made with, and what its logins give; then the
// host loads the other CA's folder, which changes nothing for the client made.
TEST_F(ClientTrustTest, AFactorysClientTrustsTheFolderItWasMadeWithAlone) {
  struct Case {
    const char* before;  // "gateway" or "other"
    const char* folder;  // "gateway", "other", "" or null
    int expected;
  };
  const Case cases[] = {
      {"other", "gateway", 0},
      {"gateway", "other", gw::ERR_SSL_VERIFY},
      {"gateway", nullptr, gw::ERR_SSL_VERIFY},
      {"gateway", "", gw::ERR_SSL_VERIFY},
  };
  const auto path = [this](const char* name) -> const char* {
    if (name == nullptr) return nullptr;
    const std::string which = name;
    return which == "gateway" ? gateway_ca_.c_str() : which == "other" ? other_ca_.c_str() : "";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("before: ") + c.before + ", made with: " +
                 (c.folder == nullptr ? "null"
                  : *c.folder == '\0' ? "\"\""
                                      : c.folder));
    const bool gateway_before = std::string(c.before) == "gateway";
    ASSERT_EQ(gw::load_trusted_ca_folder(path(c.before)), 0);
    expect_logins(gw::ClientFactory::Instance()->CreateClient(true, path(c.before)),
                  gateway_before ? 0 : gw::ERR_SSL_VERIFY);
    gw::ClientFactory::Uninstance();

    expect_logins(gw::ClientFactory::Instance()->CreateClient(true, path(c.folder)), c.expected);
    ASSERT_EQ(gw::load_trusted_ca_folder(path(gateway_before ? "other" : "gateway")), 0);
    expect_logins(gw::ClientFactory::Instance()->CreateClient(true, nullptr), c.expected);
    gw::ClientFactory::Uninstance();
  }
}

// A client the host makes itself trusts the folder the last load_trusted_ca_folder loaded: a
// load replaces what an earlier one loaded.
TEST_F(ClientTrustTest, AClientTheHostMadeTrustsTheLastLoadAlone) {
  gw::KvrGatewayClient client(true);
  ASSERT_EQ(gw::load_trusted_ca_folder(gateway_ca_.c_str()), 0);
  expect_logins(&client, 0);
  ASSERT_EQ(gw::load_trusted_ca_folder(other_ca_.c_str()), 0);
  expect_logins(&client, gw::ERR_SSL_VERIFY);
  ASSERT_EQ(gw::load_trusted_ca_folder(gateway_ca_.c_str()), 0);
  expect_logins(&client, 0);
}

}  // namespace
}  // namespace kvr_test
