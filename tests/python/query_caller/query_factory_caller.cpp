// A C++ caller of the query factory that a Python test loads beside the module (ctypes), as a
// host's library may be: on a thread of its own it asks the factory for the client in a loop, or
// signs on to its own service with its own account and queries there, while the module's
// requests run.
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "vantrel_query/query_client_factory.h"
#include "vantrel_query/query_settings.h"

namespace {

namespace query = com::zarq::kvr::query;

std::atomic<bool> stop{false};
std::atomic<long> calls{0};
std::thread loop;

// What the sign-on loop did, in the order stop_signing_on hands it over.
enum Count { kSignOns, kSignOnsAccepted, kQueries, kQueriesAnswered, kCounts };
std::atomic<long> counts[kCounts];

enum Mode { kSignOnLoop, kSignOnAndQueryLoop, kQueryLoop };

// One query of the caller's own security id: whether it succeeded with that id's answer.
bool ask(query::QueryClientInterface* client) {
  const std::map<std::string, std::string> params{{"k", "v"}};
  const std::vector<std::string> ids{"CPP"};
  query::QueryResult* result = nullptr;
  const bool ok = client->Query(result, 7, &params, nullptr, &ids, "cpp") && result->size() == 1 &&
                  (*result)[0]->resultdata().zarqsecurityid() == "CPP";
  client->ReleaseQueryResult(result);
  return ok;
}

}  // namespace

extern "C" {

// Starts the loop, each call naming `ca_file`: with the transport of the QuerySSL setting
// (`tls` below 0) or with TLS (`tls` 1) or plain text (0).
__attribute__((visibility("default"))) void start_creating(const char* ca_file, int tls) {
  stop = false;
  loop = std::thread([file = std::string(ca_file), tls] {
    auto& factory = query::QueryClientFactory::Instance();
    while (!stop) {
      if (tls < 0) {
        factory.CreateClient(file);
      } else {
        factory.CreateClient(tls != 0, file);
      }
      ++calls;
    }
  });
}

// Ends the loop: the calls it made.
__attribute__((visibility("default"))) long stop_creating() {
  stop = true;
  loop.join();
  return calls;
}

// Starts the loop of the factory's client over TLS trusting `ca_file` (`tls` 1) or plain text,
// signing on to `address` as `user`, every 2 ms: a sign-on (mode 0), a sign-on and a query
// (mode 1), or after one sign-on a query (mode 2).
__attribute__((visibility("default"))) void start_signing_on(const char* address, const char* user,
                                                             int tls, const char* ca_file,
                                                             int mode) {
  stop = false;
  loop = std::thread([address = std::string(address), user = std::string(user), tls,
                      file = std::string(ca_file), mode] {
    query::QueryClientInterface* client =
        query::QueryClientFactory::Instance().CreateClient(tls != 0, file);
    if (client == nullptr) return;
    for (bool first = true; !stop; first = false) {
      if (mode != kQueryLoop || first) {
        ++counts[kSignOns];
        if (client->Init(user, "cpp-password", address)) ++counts[kSignOnsAccepted];
      }
      if (mode != kSignOnLoop) {
        ++counts[kQueries];
        if (ask(client)) ++counts[kQueriesAnswered];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
}

// Ends the loop; `out` receives its sign-ons, those accepted, its queries, those answered.
__attribute__((visibility("default"))) void stop_signing_on(long* out) {
  stop = true;
  loop.join();
  for (int i = 0; i < kCounts; ++i) out[i] = counts[i];
}

// The process's QuerySSL setting, as the factory reads it.
__attribute__((visibility("default"))) int query_ssl() { return query::is_query_ssl() ? 1 : 0; }
}
