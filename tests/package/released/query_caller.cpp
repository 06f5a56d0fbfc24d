// A caller of the query client written against the last release's headers: the factory's
// one-argument CreateClient, whose transport is the QuerySSL setting, and that setting's two
// calls. check-package.sh builds it against the installed package and runs it.
#include <vantrel_query/query_client_factory.h>
#include <vantrel_query/query_settings.h>

#include <cstdio>

namespace query = com::zarq::kvr::query;

int main() {
  if (!query::is_query_ssl()) {
    std::puts("FAIL: QuerySSL is not on at load");
    return 1;
  }
  query::set_query_ssl(false);
  const bool off = !query::is_query_ssl();
  query::set_query_ssl(true);
  if (!off || !query::is_query_ssl()) {
    std::puts("FAIL: set_query_ssl does not set QuerySSL");
    return 1;
  }
  query::QueryClientInterface* client =
      query::QueryClientFactory::Instance().CreateClient("no-such-ca.crt");
  // TLS with a CA file that is not there: Init fails before it asks anything.
  if (client == nullptr || client->Init("user", "password", "127.0.0.1:1")) {
    std::puts("FAIL: CreateClient(ca_file) did not give a TLS client of that CA file");
    return 1;
  }
  std::puts("ok: a caller of the released query client interface runs");
  return 0;
}
