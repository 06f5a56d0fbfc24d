// The discovery server of the test gateway checks a password as a real one does: it decrypts
// what the client sent with its own key and compares it with the account's password, so a
// wrong password, a client with another key and a client without a key are all refused.
#include <cstdlib>

#include "kvr_gateway/error_code.h"
#include "session/session_test_support.h"

namespace {

using namespace kvr_test;

std::vector<std::string> discovery_then_data(std::vector<std::string> options) {
  for (const char* o : {"--server", "disc:tls:discovery-login=d1/tok", "--server",
                        "d1:plain:data-login=tok,serve"}) {
    options.push_back(o);
  }
  return options;
}

struct PasswordCase {
  const char* name;
  const char* client_key;
  const char* password;
  const char* refusal;  // UTF-8 text of the server's refusal; null when the login succeeds
};

class PasswordCheckTest : public SessionTest, public ::testing::WithParamInterface<PasswordCase> {
 protected:
  void TearDown() override { gw::set_encode_key(kTestEncodeKey); }
};

TEST_P(PasswordCheckTest, TheDiscoveryServerDecryptsThePasswordWithItsKey) {
  const PasswordCase& c = GetParam();
  ASSERT_TRUE(gw::set_encode_key(c.client_key));
  TestGateway gateway(discovery_then_data(tls_options()));
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(true);

  const int rc = session->LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), "alice",
                                                  c.password, false);

  EXPECT_EQ(field(gateway.wait_event("login disc"), "secret"), gw::encode_to_hex(c.password));
  const auto calls = handle_.calls();
  ASSERT_EQ(calls.size(), 1u);
  if (c.refusal == nullptr) {
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(calls[0].kind, "success");
    return;
  }
  EXPECT_EQ(rc, gw::ERR_LOGIN_REFUSED);
  EXPECT_EQ(calls[0].kind, "failed");
  EXPECT_EQ(calls[0].code, 401);
  EXPECT_EQ(gw::gb2312_to_utf8(calls[0].text), c.refusal);
  EXPECT_EQ(count_events(gateway, "accept d1"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordCheckTest,
    ::testing::Values(
        PasswordCase{"right", kTestEncodeKey, kTestPassword, nullptr},
        PasswordCase{"wrong", kTestEncodeKey, "not-the-password", "用户名或密码错误"},
        PasswordCase{"empty", kTestEncodeKey, "", "用户名或密码错误"},
        PasswordCase{"longer", kTestEncodeKey, "pw-and-more", "用户名或密码错误"},
        PasswordCase{"encoded_with_another_key", "fedcba9876543210", kTestPassword,
                     "用户名或密码错误"}),
    [](const auto& info) { return std::string(info.param.name); });

// Run in a fresh copy of this binary (no key can be taken back once set): a client that never
// got a key sends an empty password, which the server refuses with its own text.
[[noreturn]] void log_in_without_a_key() {
  auto fail = [](const char* what) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::_Exit(1);
  };
  gw::init_env();
  gw::close_cout_log();
  for (const char* name :
       {"connect_wait_time", "recv_wait_timeout", "discovery_server_wait_timeout"}) {
    gw::set_int_property_value(name, 2);
  }
  if (!gw::encode_to_hex(kTestPassword).empty()) fail("the process has a key");
  TempDir dir;
  const auto ca = TestIdentity::make_ca("no-key-ca");
  trust(dir, ca, "ca");
  TestGateway gateway(discovery_then_data(kvr_test::tls_options(
      dir, TestIdentity::make_server(ca, "gateway", "IP:127.0.0.1"), "server")));
  if (!gateway.ready()) fail("gateway");
  RecordingHandle handle;
  RecordingOwner owner;
  gw::NetWrapper session(true);
  session.SetHandle(&handle);
  session.SetClient(&owner);

  const int rc = session.LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), "alice",
                                                 kTestPassword, false);

  if (rc != gw::ERR_LOGIN_REFUSED) fail("refused");
  if (!field(gateway.wait_event("login disc"), "secret").empty()) fail("empty password sent");
  const auto calls = handle.calls();
  if (calls.size() != 1 || calls[0].code != 401 ||
      gw::gb2312_to_utf8(calls[0].text) != "密码为空") {
    fail("the server's reason reported once");
  }
  std::_Exit(0);
}

TEST(PasswordWithoutKeyTest, AClientWithoutAKeyIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  unsetenv("ZARQ_VANTREL_ENCODE_KEY");
  EXPECT_EXIT(log_in_without_a_key(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
