// The process set up again, as a host does between sessions: init_env after a fini_env, or a
// second init_env, sets up what the first did without an error, and a login over TLS works
// after it.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csharp/tls_gateway.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/settings.h"
#include "support/gateway_events.h"
#include "support/log_capture.h"
#include "support/protocol_env.h"
#include "support/temp_dir.h"
#include "support/test_gateway.h"
#include "tls/tls_fixture.h"

namespace kvr_test {
namespace {

namespace gw = com::zarq::kvr::gateway;

struct SetUpCase {
  const char* name;
  bool fini_first;
};

void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.name; }

class SetUpAgain : public ::testing::TestWithParam<SetUpCase> {};

std::vector<std::string> error_lines() {
  std::vector<std::string> errors;
  for (const std::string& line : LogCapture::instance().lines()) {
    if (line.find("] ERROR: ") != std::string::npos) errors.push_back(line);
  }
  return errors;
}

TEST_P(SetUpAgain, LogsNoErrorAndALoginOverTlsWorks) {
  TempDir dir;
  TestGateway gateway(tls_gateway_options(
      dir, {"disc:tls:discovery-login=d1/tok-1", "d1:plain:data-login=tok-1,market=beat:500"}));
  ASSERT_TRUE(gateway.ready());
  const std::string ca_folder = (dir.path() / "ca").string();
  // A session over TLS, as a host's, before and after the process is set up again.
  const auto session = [&](int logins_before) {
    ASSERT_NO_FATAL_FAILURE(prepare_tls_login_env());
    gw::ClientInterface* client =
        gw::ClientFactory::Instance()->CreateClient(true, ca_folder.c_str());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), "u", kTestPassword,
                                              false),
              0);
    // The discovery server's login came over TLS.
    EXPECT_EQ(count_events(gateway, "login disc"), logins_before + 1);
    EXPECT_EQ(wait_events(gateway, "login d1", logins_before + 1), logins_before + 1u);
    gw::ClientFactory::Uninstance();
  };
  ASSERT_NO_FATAL_FAILURE(session(0));

  LogCapture::instance().clear();
  if (GetParam().fini_first) gw::fini_env();
  gw::init_env();
  EXPECT_EQ(error_lines(), std::vector<std::string>{});
  EXPECT_TRUE(gw::is_env_running());
  ASSERT_NO_FATAL_FAILURE(session(1));
}

INSTANTIATE_TEST_SUITE_P(Tls, SetUpAgain,
                         ::testing::Values(SetUpCase{"AfterFini", true},
                                           SetUpCase{"WhileSetUp", false}),
                         [](const ::testing::TestParamInfo<SetUpCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kvr_test
