// The two factories: one client each, Uninstance, failed certificate loads, and the TLS client
// that replaces a plain one that never logged in.
#include <functional>
#include <future>

#include "client/client_access.h"
#include "client/client_test_support.h"
#include "connection/connection_test_support.h"
#include "kvr_gateway/client_factory.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace kvr_test {
namespace {

// The factories keep their clients in static members (client_, factory_) that outlive a test.
// TearDown uninstances both, so each test starts with no client.
class FactoryTest : public ClientTest {
 protected:
  void TearDown() override {
    gw::ClientFactory::Uninstance();
    gw::ZarqClientFactory::Uninstance();
  }

  // A folder holding a CA certificate.
  std::string ca_folder() {
    // Each call writes a new CA certificate to dir_ as ca/ca.crt and returns its folder, the form
    // CreateClient(true, folder) takes.
    const auto ca = TestIdentity::make_ca("factory-test-ca");
    return dir_.write("ca/ca.crt", ca.certificate_pem()).parent_path().string();
  }

  // Null for a client of any other type, which the ASSERT_NE checks then catch.
  static gw::KvrGatewayClient* kvr(gw::ClientInterface* client) {
    return dynamic_cast<gw::KvrGatewayClient*>(client);
  }

  TempDir dir_;
};

// Once a client exists, every later CreateClient returns it, whatever TLS flag or folder is given,
// even a folder that does not exist.
TEST_F(FactoryTest, EveryCallerGetsTheOneClient) {
  const std::string folder = ca_folder();
  gw::ClientInterface* first = gw::ClientFactory::Instance()->CreateClient(true, folder.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(kvr(first)->using_ssl());
  EXPECT_EQ(gw::ClientFactory::Instance()->CreateClient(false, nullptr), first);
  EXPECT_EQ(gw::ClientFactory::Instance()->CreateClient(true, "/no/such/folder"), first);
  EXPECT_EQ(gw::ClientFactory::client_, first);
}

// After Uninstance, a second call with nothing there passes. The next client carries nothing over:
// no handle, a pending pool count of 2 rather than the 7 set before, and no login.
TEST_F(FactoryTest, UninstanceTwiceIsHarmlessAndTheNextClientStartsAfresh) {
  auto* first = kvr(gw::ClientFactory::Instance()->CreateClient(false, nullptr));
  ASSERT_NE(first, nullptr);
  first->RegistHandle(&handle_);
  first->set_handle_pool_thread_count(7);
  gw::ClientFactory::Uninstance();
  EXPECT_EQ(gw::ClientFactory::factory_, nullptr);
  EXPECT_EQ(gw::ClientFactory::client_, nullptr);
  gw::ClientFactory::Uninstance();
  auto* second = kvr(gw::ClientFactory::Instance()->CreateClient(false, nullptr));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(gw::detail::ClientAccess::registered_handle(*second), nullptr);
  EXPECT_EQ(gw::detail::ClientAccess::pending_pool_thread_count(*second), 2);
  EXPECT_FALSE(gw::detail::ClientAccess::has_logged_in(*second));
}

// Each factory keeps its own client. Uninstancing the Zarq factory leaves the ClientFactory's
// client in place.
TEST_F(FactoryTest, TheTwoFactoriesHoldClientsOfTheirOwn) {
  gw::ClientInterface* plain = gw::ClientFactory::Instance()->CreateClient(false, nullptr);
  gw::ZarqClientInterface* zarq = gw::ZarqClientFactory::Instance()->CreateClient(false, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(zarq, nullptr);
  EXPECT_NE(static_cast<gw::ClientInterface*>(zarq), plain);
  gw::ZarqClientFactory::Uninstance();
  EXPECT_EQ(gw::ZarqClientFactory::client_, nullptr);
  EXPECT_EQ(gw::ClientFactory::client_, plain);
  zarq = gw::ZarqClientFactory::Instance()->CreateClient(false, nullptr);
  ASSERT_NE(zarq, nullptr);
  // The interface with data-server logins, usable without a discovery server.
  EXPECT_EQ(zarq->AddServerInfo("", 1), gw::ERR_INVALID_IP);
  // Port 0 is rejected, as the empty address is.
  EXPECT_EQ(zarq->AddServerInfo("127.0.0.1", 0), gw::ERR_INVALID_PORT);
}

// The first call fails because the folder is missing and keeps no client. The second runs on
// another thread and must finish within 20 s; a lock held past the failure would make it hang
// there.
TEST_F(FactoryTest, AFailedCertificateLoadLeavesNoClientAndTheMutexFree) {
  EXPECT_EQ(gw::ClientFactory::Instance()->CreateClient(true, "/no/such/folder"), nullptr);
  EXPECT_EQ(gw::ClientFactory::client_, nullptr);
  const std::string folder = ca_folder();
  auto other = std::async(std::launch::async, [&folder] {
    return gw::ClientFactory::Instance()->CreateClient(true, folder.c_str());
  });
  ASSERT_EQ(other.wait_for(20s), std::future_status::ready);
  EXPECT_NE(other.get(), nullptr);
}

// The TLS client takes over the plain client's registered handle and its pending pool count of 4,
// and replaces it in client_.
TEST_F(FactoryTest, AskingForTlsReplacesAPlainClientThatNeverLoggedIn) {
  const std::string folder = ca_folder();
  auto* plain = kvr(gw::ClientFactory::Instance()->CreateClient(false, nullptr));
  ASSERT_NE(plain, nullptr);
  plain->RegistHandle(&handle_);
  plain->set_handle_pool_thread_count(4);
  auto* tls = kvr(gw::ClientFactory::Instance()->CreateClient(true, folder.c_str()));
  ASSERT_NE(tls, nullptr);
  EXPECT_TRUE(tls->using_ssl());
  EXPECT_EQ(gw::ClientFactory::client_, tls);
  EXPECT_EQ(gw::detail::ClientAccess::registered_handle(*tls), &handle_);
  EXPECT_EQ(gw::detail::ClientAccess::pending_pool_thread_count(*tls), 4);
}

// Asking for TLS never yields the plain client: a failed certificate load gives null, and the
// plain client stays, for either factory.
TEST_F(FactoryTest, AFailedLoadForTlsGivesNullAndLeavesThePlainClient) {
  // Both factories behind one signature; the Zarq factory's client pointer converts to
  // ClientInterface*.
  struct Factory {
    const char* name;
    std::function<gw::ClientInterface*(bool, const char*)> create;
  };
  const Factory factories[] = {
      {"ClientFactory",
       [](bool ssl, const char* folder) {
         return gw::ClientFactory::Instance()->CreateClient(ssl, folder);
       }},
      {"ZarqClientFactory",
       [](bool ssl, const char* folder) -> gw::ClientInterface* {
         return gw::ZarqClientFactory::Instance()->CreateClient(ssl, folder);
       }},
  };
  // The folder exists but holds only a text file. The load then fails for lack of a certificate,
  // not for a missing path.
  const std::string empty_folder =
      dir_.write("empty/readme.txt", "no certificate").parent_path().string();
  for (const auto& f : factories) {
    SCOPED_TRACE(f.name);
    auto* plain = kvr(f.create(false, nullptr));
    ASSERT_NE(plain, nullptr);
    plain->RegistHandle(&handle_);
    for (const char* folder : {"/no/such/folder", empty_folder.c_str()}) {
      EXPECT_EQ(f.create(true, folder), nullptr) << folder;
    }
    // After both failed TLS requests, the same plain client comes back, still without TLS and
    // still with handle_.
    EXPECT_EQ(f.create(false, nullptr), plain);
    EXPECT_FALSE(plain->using_ssl());
    EXPECT_EQ(gw::detail::ClientAccess::registered_handle(*plain), &handle_);
  }
}

// A plain client that has logged in is kept even when TLS is asked for, and the folder is not
// used.
TEST_F(FactoryTest, APlainClientThatLoggedInStays) {
  auto gateway = start_data_server(data_script(""));
  auto* plain = kvr(gw::ClientFactory::Instance()->CreateClient(false, nullptr));
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(login(*plain, *gateway), 0);
  const std::string folder = ca_folder();
  EXPECT_EQ(gw::ClientFactory::Instance()->CreateClient(true, folder.c_str()), plain);
  EXPECT_FALSE(plain->using_ssl());
}

// Unknown names give ERR_UNKNOWN_PROPERTY on both get and set. A known property reads back the
// value just set.
TEST_F(FactoryTest, PropertiesAndKeyGoThroughTheFactory) {
  gw::ClientFactory* factory = gw::ClientFactory::Instance();
  EXPECT_EQ(factory->GetIntPropertyValue("no_such_property"), gw::ERR_UNKNOWN_PROPERTY);
  EXPECT_EQ(factory->SetIntPropertyValue("no_such_property", 1), gw::ERR_UNKNOWN_PROPERTY);
  EXPECT_EQ(factory->SetIntPropertyValue("subscribe_try_count", 7), 0);
  EXPECT_EQ(factory->GetIntPropertyValue("subscribe_try_count"), 7);
  const std::string before = gw::encode_to_hex("secret");
  factory->SetEncodeKey(reinterpret_cast<const unsigned char*>("short"));  // ignored
  EXPECT_EQ(gw::encode_to_hex("secret"), before);
  // This 16-character key changes encode_to_hex's output, where the five-character key above left
  // it unchanged.
  factory->SetEncodeKey(reinterpret_cast<const unsigned char*>("fedcba9876543210"));
  EXPECT_NE(gw::encode_to_hex("secret"), before);
  // A host key stays for the process: later tests in this one find the test key again.
  factory->SetEncodeKey(reinterpret_cast<const unsigned char*>(kTestEncodeKey));
}

}  // namespace
}  // namespace kvr_test
