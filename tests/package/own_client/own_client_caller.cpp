// A caller of QueryClientFactory::CreateOwnClient: a client of its own, whose sign-on to a port
// where nothing listens fails. Exits 0 when it got the client and the sign-on failed.
#include <vantrel_query/query_client_factory.h>
#include <vantrel_query/query_log.h>

#include <cstdio>
#include <memory>

namespace query = com::zarq::kvr::query;

int main() {
  query::query_close_cout_log();
  std::unique_ptr<query::QueryClientInterface> client =
      query::QueryClientFactory::Instance().CreateOwnClient(false, "");
  if (client == nullptr || client->Init("user", "password", "127.0.0.1:1")) {
    std::puts("FAIL: no client of its own, or a sign-on where nothing listens");
    return 1;
  }
  std::puts("ok: a caller of CreateOwnClient runs");
  return 0;
}
