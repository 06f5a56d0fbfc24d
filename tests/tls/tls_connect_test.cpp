/*
 * Tests gw::tls_connect and gw::tls_close against TlsTestServer instances on loopback, with the
 * fixture's trusted CA loaded once for the suite by load_trusted_ca_folder. The cases cover: an
 * untrusted chain and a wrong name, each reported through the verify_error out-parameter; one
 * ACE_SSL_SOCK_Stream reused across failed and successful connects; a trust object passed per
 * call; descriptor leaks, counted in /proc/self/fd; a server that never answers; a chosen local
 * port; and an empty peer name. Failed connects are expected to leave the stream's handle at
 * ACE_INVALID_HANDLE, which is what makes reusing the stream possible.
 */
#include <ace/INET_Addr.h>
#include <ace/SSL/SSL_SOCK_Stream.h>
#include <netinet/in.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/tls_trust.h"
#include "process/tls/tls_connect.h"
#include "process/tls/tls_trust.h"
#include "support/loopback_port.h"
#include "support/proc_entries.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"
#include "tls/tls_fixture.h"

namespace gw = com::zarq::kvr::gateway;
using kvr_test::TempDir;
using kvr_test::TlsMaterials;
using kvr_test::TlsTestServer;

namespace {

// ACE_INET_Addr takes the port first and then the host text, so an int port is narrowed to u_short
// here.
ACE_INET_Addr loopback(int port) { return ACE_INET_Addr(static_cast<u_short>(port), "127.0.0.1"); }

class TlsConnectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The TempDir is gone when this function returns. Later connects can only succeed if the load
    // read the certificates while the folder still existed.
    TempDir folder;
    folder.write("root.pem", TlsMaterials::get().trusted_ca.certificate_pem());
    ASSERT_EQ(gw::load_trusted_ca_folder(folder.path().c_str()), 0);
  }
  // Five seconds for every connect except the silent-server case, which passes its own one second.
  const ACE_Time_Value timeout_{5};
};

TEST_F(TlsConnectTest, AStreamRefusedOnceConnectsVerifiedNextAndCarriesData) {
  const TlsMaterials& m = TlsMaterials::get();
  TlsTestServer impostor(m.untrusted_server);
  TlsTestServer wrong_name(m.wrong_name);
  TlsTestServer genuine(m.server);
  ACE_SSL_SOCK_Stream stream;

  // One variable serves both failures, so the second check proves the second connect overwrote the
  // first error.
  long verify_error = 0;
  EXPECT_EQ(gw::tls_connect(stream, loopback(impostor.port()), "127.0.0.1", timeout_,
                            ACE_Addr::sap_any, 0, &verify_error),
            gw::ERR_SSL_VERIFY);
  // untrusted_server is signed by untrusted_ca, which is never loaded, so the issuer cannot be
  // found locally.
  EXPECT_EQ(verify_error, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  EXPECT_EQ(stream.get_handle(), ACE_INVALID_HANDLE);

  // The name is checked per connection: the one asked for, not the one of an earlier attempt.
  EXPECT_EQ(gw::tls_connect(stream, loopback(wrong_name.port()), "localhost", timeout_,
                            ACE_Addr::sap_any, 0, &verify_error),
            gw::ERR_SSL_VERIFY);
  // wrong_name is signed by the trusted CA, but it names only other.invalid and 10.9.9.9. The
  // chain passes, so "localhost" fails on the name alone.
  EXPECT_EQ(verify_error, X509_V_ERR_HOSTNAME_MISMATCH);

  // The server certificate lists DNS:localhost, so the same stream succeeds after two failures.
  ASSERT_EQ(gw::tls_connect(stream, loopback(genuine.port()), "localhost", timeout_), 0);
  const std::string ping = "ping over tls";
  ASSERT_EQ(stream.send_n(ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  std::string echo(ping.size(), '\0');
  ACE_Time_Value wait(5);
  ASSERT_EQ(stream.recv_n(&echo[0], echo.size(), &wait), static_cast<ssize_t>(echo.size()));
  EXPECT_EQ(echo, ping);
  // Closing is expected to return the stream's handle to ACE_INVALID_HANDLE.
  gw::tls_close(stream);
  EXPECT_EQ(stream.get_handle(), ACE_INVALID_HANDLE);
}

// Each connect verifies its peer against the trust it is given, in full: a session that an
// earlier connect of the stream made under another trust is not resumed.
TEST_F(TlsConnectTest, EachConnectVerifiesAgainstItsOwnTrustWithoutResuming) {
  TlsTestServer genuine(TlsMaterials::get().server);
  TempDir folder;
  folder.write("root.pem", TlsMaterials::get().trusted_ca.certificate_pem());
  int code = 0;
  // On success load_trust returns an owning pointer; on failure it returns null and reports
  // through code.
  const auto trusting = gw::load_trust(folder.path().c_str(), &code);
  ASSERT_NE(trusting, nullptr);
  const gw::TlsTrust nothing("");
  ACE_SSL_SOCK_Stream stream;
  // The order trusting, nothing, trusting, nothing means each nothing-connect follows a successful
  // one. Had it resumed that session instead of verifying again, it would succeed rather than
  // fail.
  for (const gw::TlsTrust* trust : {trusting.get(), &nothing, trusting.get(), &nothing}) {
    long verify_error = X509_V_OK;
    const int result = gw::tls_connect(stream, loopback(genuine.port()), "127.0.0.1", timeout_,
                                       ACE_Addr::sap_any, 0, &verify_error, {}, trust);
    if (trust == &nothing) {
      EXPECT_EQ(result, gw::ERR_SSL_VERIFY);
      EXPECT_EQ(verify_error, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    } else {
      EXPECT_EQ(result, 0);
      // The server's session ticket has come by the time it echoes.
      const char ping = 'p';
      char echo = 0;
      ACE_Time_Value wait(5);
      // A one-byte round trip, so the connect that follows has a session it could try to resume.
      ASSERT_EQ(stream.send_n(&ping, 1), 1);
      ASSERT_EQ(stream.recv_n(&echo, 1, &wait), 1);
    }
    gw::tls_close(stream);
  }
}

TEST_F(TlsConnectTest, FailuresReleaseTheirSockets) {
  const TlsMaterials& m = TlsMaterials::get();
  ACE_SSL_SOCK_Stream stream;
  // Counted before any server exists. The servers are scoped so that their own descriptors are
  // gone before the second count.
  const int before = kvr_test::count_entries("/proc/self/fd");
  {
    // The servers live in this process too: their sockets are gone once they are.
    TlsTestServer impostor(m.untrusted_server);
    TlsTestServer plain(m.server, TlsTestServer::Behaviour::kCloseAtOnce);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(gw::tls_connect(stream, loopback(impostor.port()), "127.0.0.1", timeout_),
                gw::ERR_SSL_VERIFY);
      // A kCloseAtOnce server drops the socket without TLS, so the connect returns -1 with errno
      // ECONNRESET.
      EXPECT_EQ(gw::tls_connect(stream, loopback(plain.port()), "127.0.0.1", timeout_), -1);
      EXPECT_EQ(errno, ECONNRESET);
      // Nothing listens on this port, so the connect is refused outright.
      EXPECT_EQ(gw::tls_connect(stream, loopback(kvr_test::unused_loopback_port()), "127.0.0.1",
                                timeout_),
                -1);
      EXPECT_EQ(errno, ECONNREFUSED);
    }
  }
  EXPECT_EQ(stream.get_handle(), ACE_INVALID_HANDLE);
  EXPECT_EQ(kvr_test::count_entries("/proc/self/fd"), before);
}

TEST_F(TlsConnectTest, ASilentServerEndsInTheTimeOut) {
  TlsTestServer silent(TlsMaterials::get().server, TlsTestServer::Behaviour::kSilent);
  ACE_SSL_SOCK_Stream stream;
  // The silent server keeps the socket open but never answers the handshake, so only the
  // one-second time-out ends it, with errno ETIME.
  EXPECT_EQ(gw::tls_connect(stream, loopback(silent.port()), "127.0.0.1", ACE_Time_Value(1)), -1);
  EXPECT_EQ(errno, ETIME);
  EXPECT_EQ(stream.get_handle(), ACE_INVALID_HANDLE);
}

TEST_F(TlsConnectTest, ConnectsFromTheLocalPortAsked) {
  TlsTestServer server(TlsMaterials::get().server);
  ACE_SSL_SOCK_Stream stream;
  const int local_port = kvr_test::unused_loopback_port();
  ASSERT_EQ(gw::tls_connect(stream, loopback(server.port()), "127.0.0.1", timeout_,
                            ACE_INET_Addr(static_cast<u_short>(local_port))),
            0);
  // The server saw the connection come from the port that tls_connect was asked to bind locally.
  EXPECT_EQ(server.last_peer_port(), local_port);
  gw::tls_close(stream);
}

TEST_F(TlsConnectTest, NoPeerNameNoConnection) {
  TlsTestServer server(TlsMaterials::get().server);
  ACE_SSL_SOCK_Stream stream;
  // An empty peer name is rejected as a verify error before any TCP connection, so the server
  // accepts nothing.
  EXPECT_EQ(gw::tls_connect(stream, loopback(server.port()), "", timeout_), gw::ERR_SSL_VERIFY);
  EXPECT_EQ(server.accepted(), 0);
}

}  // namespace
