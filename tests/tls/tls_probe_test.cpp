/*
 * Tests gw::verify_ssl_server, which connects to host and port, verifies the server's chain and
 * name, and logs the result; LogCapture collects those log lines. The suite writes the trusted CA
 * once into a TempDir that lives as long as the suite. Each test reloads that folder and clears
 * the log before it starts. OverLoopback steps through a table of servers and host names, checking
 * the return code and exact DEBUG or ERROR lines. Other tests check argument validation and the
 * refusal of a private CA when nothing has been loaded.
 */
#include <netinet/in.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/tls_trust.h"
#include "process/tls/tls_probe.h"
#include "support/log_capture.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"
#include "tls/tls_fixture.h"

namespace gw = com::zarq::kvr::gateway;
using kvr_test::LogCapture;
using kvr_test::TempDir;
using kvr_test::TestIdentity;
using kvr_test::TlsMaterials;
using kvr_test::TlsTestServer;

namespace {

// Uses OpenSSL's own text for the code, so the expected lines match the wording of the OpenSSL
// that is linked.
std::string verify_text(long error) { return X509_verify_cert_error_string(error); }

class TlsProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Kept on the heap for the whole suite, because SetUp loads from it before every test.
    folder_ = new TempDir();
    folder_->write("root.pem", TlsMaterials::get().trusted_ca.certificate_pem());
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    // Reloading before each test makes its trust independent of whatever an earlier test in the
    // binary loaded.
    ASSERT_EQ(gw::load_trusted_ca_folder(folder_->path().c_str()), 0);
    LogCapture::instance().clear();
  }
  static TempDir* folder_;
};

TempDir* TlsProbeTest::folder_ = nullptr;

struct ProbeCase {
  const char* name;
  const TestIdentity* identity;  // nullptr: nothing listens
  TlsTestServer::Behaviour behaviour;
  const char* host;
  int result;
  std::string error_line;  // "" on success; "%d" stands for the port
};

TEST_F(TlsProbeTest, OverLoopback) {
  const TlsMaterials& m = TlsMaterials::get();
  const ProbeCase cases[] = {
      {"trusted, by address", &m.server, TlsTestServer::Behaviour::kEcho, "127.0.0.1", 0, ""},
      {"trusted, by name", &m.server, TlsTestServer::Behaviour::kEcho, "localhost", 0, ""},
      {"untrusted chain", &m.untrusted_server, TlsTestServer::Behaviour::kEcho, "127.0.0.1",
       gw::ERR_SSL_VERIFY,
       "Certificate verification failed: " +
           verify_text(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)},
      {"trusted chain, other address", &m.wrong_name, TlsTestServer::Behaviour::kEcho, "127.0.0.1",
       gw::ERR_SSL_VERIFY,
       "Certificate verification failed: " + verify_text(X509_V_ERR_IP_ADDRESS_MISMATCH)},
      {"trusted chain, other name", &m.wrong_name, TlsTestServer::Behaviour::kEcho, "localhost",
       gw::ERR_SSL_VERIFY,
       "Certificate verification failed: " + verify_text(X509_V_ERR_HOSTNAME_MISMATCH)},
      {"server without TLS", &m.server, TlsTestServer::Behaviour::kCloseAtOnce, "127.0.0.1",
       gw::ERR_SSL_VERIFY, "Connection to 127.0.0.1:%d failed"},
      {"nothing listening", nullptr, TlsTestServer::Behaviour::kEcho, "127.0.0.1",
       gw::ERR_SSL_VERIFY, "Connection to 127.0.0.1:%d failed"},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture::instance().clear();
    std::unique_ptr<TlsTestServer> server;
    int port;
    if (c.identity != nullptr) {
      // A fresh server per case, so its handshake count and server name belong to that case alone.
      server = std::make_unique<TlsTestServer>(*c.identity, c.behaviour);
      port = server->port();
    } else {
      // With nothing listening, server stays null. server-> is reached only when the result is 0,
      // and no such case lacks an identity.
      port = kvr_test::unused_loopback_port();
    }

    EXPECT_EQ(gw::verify_ssl_server(c.host, port), c.result);

    const std::string established = std::string("Secure connection established to ") + c.host + ":";
    if (c.result == 0) {
      EXPECT_EQ(LogCapture::instance().count_message_at("DEBUG", established), 1);
      EXPECT_EQ(
          LogCapture::instance().count_message_at("DEBUG", "Certificate chain verification passed"),
          1);
      EXPECT_TRUE(server->wait_for_handshakes(1));
      // The test expects a server name to be sent only for "localhost", and none for an IP
      // address.
      EXPECT_EQ(server->last_server_name(), std::string(c.host) == "localhost" ? "localhost" : "");
      EXPECT_EQ(LogCapture::instance().count_containing("ERROR"), 0);
    } else {
      std::string line = c.error_line;
      const size_t at = line.find("%d");
      if (at != std::string::npos) line.replace(at, 2, std::to_string(port));
      EXPECT_EQ(LogCapture::instance().count_message_at("ERROR", line), 1);
      EXPECT_EQ(LogCapture::instance().count_containing("established"), 0);
      if (server) EXPECT_EQ(server->handshakes(), 0);  // refused before the handshake ended
    }
  }
}

TEST_F(TlsProbeTest, BadArgumentsAreRefusedWithoutTraffic) {
  const TlsMaterials& m = TlsMaterials::get();
  TlsTestServer server(m.server);
  const struct {
    const char* host;
    int port;
    const char* line;
  } cases[] = {
      {"127.0.0.1", 0, "ERROR: Invalid parameters - Host: 127.0.0.1, Port: 0"},
      {"127.0.0.1", 65536, "ERROR: Invalid parameters - Host: 127.0.0.1, Port: 65536"},
      {"127.0.0.1", -1, "ERROR: Invalid parameters - Host: 127.0.0.1, Port: -1"},
      {nullptr, server.port(), nullptr},
  };
  for (const auto& c : cases) {
    LogCapture::instance().clear();
    EXPECT_EQ(gw::verify_ssl_server(c.host, c.port), gw::ERR_SSL_INIT);
    // The null-host line is built at run time, because the server's port is known only then.
    const std::string line = c.line != nullptr ? std::string(c.line)
                                               : "ERROR: Invalid parameters - Host: NULL, Port: " +
                                                     std::to_string(server.port());
    EXPECT_EQ(LogCapture::instance().count_message_at("ERROR", line), 1) << line;
  }
  // Shows that no case, not even the null host with a real port, opened a TCP connection.
  EXPECT_EQ(server.accepted(), 0);
}

// Verification does not depend on a CA folder having been loaded: with no trust at all, a
// server signed by a private CA is refused. Runs in a fresh copy of the binary, where no test
// has loaded anything yet.
TEST(TlsProbeWithoutTrustTest, VerificationIsAlwaysOn) {
  // The threadsafe style runs the death test in a newly started copy of the binary rather than
  // forking a process that already has the server thread running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TlsTestServer server(TlsMaterials::get().server);
  const int port = server.port();
  // _Exit ends the child without running destructors or atexit handlers. The exit code is 0 only
  // when the probe returned ERR_SSL_VERIFY.
  EXPECT_EXIT(std::_Exit(gw::verify_ssl_server("127.0.0.1", port) == gw::ERR_SSL_VERIFY ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
