// A caller of the query client written against the last release's headers: the factory's
// one-argument CreateClient, whose transport is the QuerySSL setting, and that setting's two
// calls. check-package.sh builds it against the installed package and runs it.
#include <unistd.h>
#include <vantrel_query/query_client_factory.h>
#include <vantrel_query/query_settings.h>

#include <cstdio>
#include <string>

namespace query = com::zarq::kvr::query;

namespace {

// Init of the client CreateClient(ca_file) gives, to a port where nothing listens, and what it
// wrote to the query log's console (standard output): it fails either way, and only over TLS
// does it read the CA file, which is not there.
std::string init_log(bool* signed_on) {
  query::QueryClientInterface* client =
      query::QueryClientFactory::Instance().CreateClient("no-such-ca.crt");
  if (client == nullptr) {
    *signed_on = true;
    return "no client";
  }
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  const int saved = dup(1);
  dup2(fileno(capture), 1);
  *signed_on = client->Init("user", "password", "127.0.0.1:1");
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::rewind(capture);
  std::string log;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;) log.append(buffer, n);
  std::fclose(capture);
  return log;
}

}  // namespace

int main() {
  if (!query::is_query_ssl()) {
    std::puts("FAIL: QuerySSL is not on at load");
    return 1;
  }
  query::set_query_ssl(false);
  if (query::is_query_ssl()) {
    std::puts("FAIL: set_query_ssl does not set QuerySSL");
    return 1;
  }
  // Each with QuerySSL as the caller left it: off, then on.
  for (const bool tls : {false, true}) {
    query::set_query_ssl(tls);
    bool signed_on = false;
    const std::string log = init_log(&signed_on);
    const bool read_ca = log.find("open cert file FAILED!") != std::string::npos;
    if (signed_on || read_ca != tls) {
      std::printf("FAIL: with QuerySSL %s, CreateClient(ca_file) did not give a %s client\n%s",
                  tls ? "on" : "off", tls ? "TLS" : "plain-text", log.c_str());
      return 1;
    }
  }
  std::puts("ok: a caller of the released query client interface runs");
  return 0;
}
