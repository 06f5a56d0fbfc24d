/*
 * Checks that the query client's TLS sign-on reaches a QueryTestServer only when the server's
 * certificate is trusted through the client's CA file and fits the host the client dials, counting
 * the sign-ons each server receives. A parameter table crosses server certificates, CA files and
 * host names; each row checks Init's result, the sign-on count and the cert-file log lines, and a
 * successful row also runs one query. The remaining tests cover a folder given as the CA file, a
 * plain client against a TLS server, and the QueryClientFactory singleton, whose one client takes
 * its transport from each CreateClient call or from the QuerySSL setting and which gives a forked
 * child no client.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "query_client/kvr_query_client.h"
#include "query_client/query_test_env.h"
#include "query_client/query_test_server.h"
#include "support/sanitizer_build.h"
#include "vantrel_query/query_client_factory.h"
#include "vantrel_query/query_settings.h"

namespace kvr_test {
namespace {

namespace query = com::zarq::kvr::query;

// ServerCert picks the identity the server presents; CaFile picks the file the client trusts,
// where kMissing names a path the tests expect the client to fail to open.
enum class ServerCert { kTrusted, kOtherName, kRogue };
enum class CaFile { kTrusted, kTrustedCrLf, kRogue, kMissing };

// One table row: name also becomes the gtest parameter name, and ok says both whether Init
// succeeds and whether the server sees exactly one sign-on.
struct TlsCase {
  const char* name;
  ServerCert server;
  CaFile ca;
  const char* host;
  bool ok;
};

// The return after the switch is reached only for a value outside the enumerators and falls back
// to the trusted server.
const TestIdentity& server_identity(ServerCert which) {
  switch (which) {
    case ServerCert::kTrusted:
      return tls_set().server;
    case ServerCert::kOtherName:
      return tls_set().server_other_name;
    case ServerCert::kRogue:
      return tls_set().rogue_server;
  }
  return tls_set().server;
}

// A value outside the enumerators yields an empty path.
std::string ca_path(CaFile which) {
  switch (which) {
    case CaFile::kTrusted:
      return tls_set().ca_file;
    case CaFile::kTrustedCrLf:
      return tls_set().ca_file_crlf;
    case CaFile::kRogue:
      return tls_set().rogue_ca_file;
    case CaFile::kMissing:
      return (test_folder() / "certs" / "absent.crt").string();
  }
  return std::string();
}

class QueryTlsTest : public ::testing::TestWithParam<TlsCase> {
 protected:
  void SetUp() override { use_test_key(); }
};

// The client trusts the CA file's certificates only and checks the server's name; whatever
// fails that check never sees a sign-on.
TEST_P(QueryTlsTest, OnlyAVerifiedServerGetsTheSignOn) {
  const TlsCase& c = GetParam();
  // The server starts with the chosen identity before the client exists, so address() already has
  // its port.
  QueryTestServer server(&server_identity(c.server));
  query::KvrQueryClient client(true, ca_path(c.ca), std::chrono::milliseconds(5000));
  LogTail log;
  EXPECT_EQ(client.Init("u1", "password", server.address(c.host)), c.ok);
  // A failed check stops the client before any call, so a refused row leaves the server's sign-on
  // list empty.
  EXPECT_EQ(server.sign_ons().size(), c.ok ? 1u : 0u);
  // A missing file is logged once as an open failure, and no login response is logged at all,
  // which shows the client never asked; every other row must log one successful open.
  if (c.ca == CaFile::kMissing) {
    EXPECT_EQ(log.count("ERROR", "open cert file FAILED! please check cert file path"), 1);
    EXPECT_EQ(log.count_containing("login response"), 0);
  } else {
    EXPECT_EQ(log.count("DEBUG", "open cert file SUCCESS!"), 1);
  }
  if (c.ok) {
    query::QueryResult* result = nullptr;
    const std::map<std::string, std::string> params{{"k", "v"}};
    const std::vector<std::string> ids{"a"};
    // With no query script the server answers one successful response per requested id, so the
    // single id "a" gives a result of size 1.
    EXPECT_TRUE(client.Query(result, 1, &params, nullptr, &ids, "101"));
    EXPECT_EQ(result != nullptr ? result->size() : 0u, 1u);
    client.ReleaseQueryResult(result);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryTlsTest,
    ::testing::Values(
        TlsCase{"trusted_by_ip", ServerCert::kTrusted, CaFile::kTrusted, "127.0.0.1", true},
        TlsCase{"trusted_by_name", ServerCert::kTrusted, CaFile::kTrusted, "localhost", true},
        TlsCase{"ca_file_with_crlf", ServerCert::kTrusted, CaFile::kTrustedCrLf, "127.0.0.1", true},
        TlsCase{"untrusted_server", ServerCert::kRogue, CaFile::kTrusted, "127.0.0.1", false},
        TlsCase{"wrong_ca_file", ServerCert::kTrusted, CaFile::kRogue, "127.0.0.1", false},
        TlsCase{"certificate_for_another_name", ServerCert::kOtherName, CaFile::kTrusted,
                "127.0.0.1", false},
        TlsCase{"missing_ca_file", ServerCert::kTrusted, CaFile::kMissing, "127.0.0.1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A directory path is refused at open just like a missing file, with the same single error line
// and no sign-on.
TEST(QueryTlsFolder, AFolderIsNoCaFile) {
  QueryTestServer server(&tls_set().server);
  query::KvrQueryClient client(true, test_folder().string());
  LogTail log;
  EXPECT_FALSE(client.Init("u1", "password", server.address()));
  EXPECT_EQ(log.count("ERROR", "open cert file FAILED! please check cert file path"), 1);
  EXPECT_TRUE(server.sign_ons().empty());
}

TEST(QueryTlsPlain, APlainClientCannotTalkToATlsServer) {
  QueryTestServer server(&tls_set().server);
  query::KvrQueryClient client(false, "", std::chrono::milliseconds(5000));
  EXPECT_FALSE(client.Init("u1", "password", server.address()));
  EXPECT_TRUE(server.sign_ons().empty());
}

// The factory's one client: each CreateClient sets the transport of its next Init, whatever
// came before.
TEST(QueryClientFactoryTest, EachCallSetsTheTransportOfTheNextInit) {
  // Tally: plain Init succeeds (plain 1), TLS with the good file succeeds (tls 1), TLS with a
  // missing file fails before asking, then plain with that same missing file succeeds (plain 2)
  // because a plain transport never opens the file.
  use_test_key();
  auto& factory = query::QueryClientFactory::Instance();
  EXPECT_EQ(&factory, &query::QueryClientFactory::Instance());
  QueryTestServer plain;
  QueryTestServer tls(&tls_set().server);

  query::QueryClientInterface* client = factory.CreateClient(false, tls_set().ca_file);
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->Init("u1", "password", plain.address()));

  EXPECT_EQ(factory.CreateClient(true, tls_set().ca_file), client);
  EXPECT_TRUE(client->Init("u1", "password", tls.address()));
  // TLS with a CA file that is not there: refused before it asks.
  EXPECT_EQ(factory.CreateClient(true, "elsewhere.crt"), client);
  EXPECT_FALSE(client->Init("u1", "password", tls.address()));

  EXPECT_EQ(factory.CreateClient(false, "elsewhere.crt"), client);
  EXPECT_TRUE(client->Init("u1", "password", plain.address()));
  EXPECT_EQ(plain.sign_ons().size(), 2u);
  EXPECT_EQ(tls.sign_ons().size(), 1u);
}

// The form of the last release, which callers were built against: the transport comes from the
// QuerySSL setting at each call.
TEST(QueryClientFactoryTest, TheCaFileFormTakesTheTransportFromTheQuerySslSetting) {
  use_test_key();
  auto& factory = query::QueryClientFactory::Instance();
  QueryTestServer plain;
  QueryTestServer tls(&tls_set().server);
  // The setting is process-wide; the test leaves it on, as it found it, so later tests still start
  // with TLS.
  EXPECT_TRUE(query::is_query_ssl());  // on at load
  query::set_query_ssl(false);
  EXPECT_FALSE(query::is_query_ssl());
  query::QueryClientInterface* client = factory.CreateClient(tls_set().ca_file);
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->Init("u1", "password", plain.address()));
  query::set_query_ssl(true);
  EXPECT_EQ(factory.CreateClient(tls_set().ca_file), client);
  EXPECT_TRUE(client->Init("u1", "password", tls.address()));
  EXPECT_EQ(factory.CreateClient("elsewhere.crt"), client);
  EXPECT_FALSE(client->Init("u1", "password", tls.address()));
  EXPECT_EQ(plain.sign_ons().size(), 1u);
  EXPECT_EQ(tls.sign_ons().size(), 1u);
}

// gRPC serves no child of a process that used it, and the client is the parent's: a forked
// child gets none, and the parent keeps its own.
TEST(QueryClientFactoryTest, AForkedChildGetsNoClientOnceTheParentMadeOne) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe here: the forked child may hang";
#endif
  use_test_key();
  auto& factory = query::QueryClientFactory::Instance();
  QueryTestServer plain;
  query::QueryClientInterface* client = factory.CreateClient(false, "");
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Init("u1", "password", plain.address()));
  const pid_t child = fork();
  // The child reports through its exit code and uses _exit so that it leaves without running
  // atexit handlers or flushing the parent's inherited stdio buffers.
  if (child == 0) _exit(factory.CreateClient(false, "") == nullptr ? 0 : 1);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // After the fork the parent still gets the same client pointer back.
  EXPECT_EQ(factory.CreateClient(false, ""), client);
}

}  // namespace
}  // namespace kvr_test
