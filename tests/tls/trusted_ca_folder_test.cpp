/*
 * Tests `gw::load_trusted_ca_folder`: which entries of a folder it tries to load, what it returns,
 * and the DEBUG and ERROR lines it writes, counted through `LogCapture`. Among the cases are a
 * null or empty folder and a DER certificate whose loading makes `verify_ssl_server` accept a
 * server it refused before. `SetUp` clears the capture before each test, so every count covers one
 * test's calls only.
 */
#include <ace/SSL/SSL_Context.h>

#include <string>

#include <gtest/gtest.h>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/tls_trust.h"
#include "process/tls/tls_probe.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"
#include "tls/tls_fixture.h"

namespace gw = com::zarq::kvr::gateway;
using kvr_test::LogCapture;
using kvr_test::TempDir;
using kvr_test::TlsMaterials;
using kvr_test::TlsTestServer;

namespace {

class TrustedCaFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }
  // Counts the captured lines at DEBUG level carrying this message; `error` does the same at ERROR
  // level.
  static int debug(const std::string& message) {
    return LogCapture::instance().count_message_at("DEBUG", message);
  }
  static int error(const std::string& message) {
    return LogCapture::instance().count_message_at("ERROR", message);
  }
};

TEST_F(TrustedCaFolderTest, LoadsCertificateFilesOnlyInAnyLetterCase) {
  const TlsMaterials& m = TlsMaterials::get();
  TempDir folder;
  const std::string a = folder.write("a.CRT", m.trusted_ca.certificate_pem()).string();
  const std::string b = folder.write("b.pem", m.extra_ca.certificate_pem()).string();
  folder.write("c.txt", m.extra_ca.certificate_pem());
  folder.write("no_extension", m.extra_ca.certificate_pem());
  folder.write("d.crt/inner.crt", m.extra_ca.certificate_pem());  // a folder named d.crt
  // Tried and failing: its extension qualifies but its text is no certificate, and the call still
  // returns 0 because two other files loaded.
  const std::string bad = folder.write("bad.Cer", "not a certificate").string();

  EXPECT_EQ(gw::load_trusted_ca_folder(folder.path().c_str()), 0);
  EXPECT_EQ(debug("mode = " + std::to_string(ACE_SSL_Context::SSLv23_client)), 1);
  EXPECT_EQ(debug("Successfully loaded: " + a), 1);
  EXPECT_EQ(debug("Successfully loaded: " + b), 1);
  EXPECT_EQ(debug("Failed to load: " + bad), 1);
  EXPECT_EQ(debug("Total loaded 2 certificate files"), 1);
  // "Failed to load: " does not contain "loaded: ", so the 2 are the two "Successfully loaded:"
  // lines.
  EXPECT_EQ(LogCapture::instance().count_containing("loaded: "), 2);  // nothing else was tried
  EXPECT_EQ(LogCapture::instance().count_containing("c.txt"), 0);
  EXPECT_EQ(LogCapture::instance().count_containing("d.crt"), 0);
  EXPECT_EQ(LogCapture::instance().count_containing("no_extension"), 0);
}

TEST_F(TrustedCaFolderTest, FoldersThatGiveNoCertificateFail) {
  TempDir empty;
  empty.write("readme.txt", "no certificates here");
  empty.write("broken.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  // An ill-formed PEM body loads nothing, and a folder that yields no certificate gives -1 and
  // writes no total line.
  EXPECT_EQ(gw::load_trusted_ca_folder(empty.path().c_str()), -1);
  EXPECT_EQ(LogCapture::instance().count_containing("Total loaded"), 0);

  const std::string missing = (empty.path() / "missing").string();
  EXPECT_EQ(gw::load_trusted_ca_folder(missing.c_str()), -1);
  // The number after "Error:" is the errno of the failed open; 2 is ENOENT on Linux.
  EXPECT_EQ(error("Error: Cannot open directory: " + missing + ", Error: 2"), 1);
}

TEST_F(TrustedCaFolderTest, NoFolderLoadsTheSystemDefaults) {
  // A null or empty folder still succeeds, and each logs the folder1 line with what it was given.
  EXPECT_EQ(gw::load_trusted_ca_folder(nullptr), 0);
  EXPECT_EQ(debug("folder1 = (null)"), 1);
  EXPECT_EQ(gw::load_trusted_ca_folder(""), 0);
  EXPECT_EQ(debug("folder1 = "), 1);
  EXPECT_EQ(error("load_trusted_ca fail"), 0);
}

TEST_F(TrustedCaFolderTest, DerEncodedCertificatesAreTrusted) {
  // A CA of its own, so that no earlier load in this process can have trusted it.
  const auto ca = kvr_test::TestIdentity::make_ca("kvr der root");
  TempDir folder;
  folder.write("root.der", ca.certificate_der());
  TlsTestServer server(
      kvr_test::TestIdentity::make_server(ca, "kvr der server", "IP:127.0.0.1,DNS:localhost"));
  EXPECT_EQ(gw::verify_ssl_server("127.0.0.1", server.port()), gw::ERR_SSL_VERIFY);
  ASSERT_EQ(gw::load_trusted_ca_folder(folder.path().c_str()), 0);
  EXPECT_EQ(debug("Total loaded 1 certificate files"), 1);
  // The same server passes verification once root.der is loaded, which shows that DER files are
  // read.
  EXPECT_EQ(gw::verify_ssl_server("127.0.0.1", server.port()), 0);
}

}  // namespace
