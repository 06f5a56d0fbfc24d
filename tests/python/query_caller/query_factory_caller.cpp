// A C++ caller of the query factory that a Python test loads beside the module (ctypes): it asks
// the factory for the client in a loop on a thread of its own, as a host's code may, while the
// module's requests run.
#include <atomic>
#include <string>
#include <thread>

#include "vantrel_query/query_client_factory.h"
#include "vantrel_query/query_settings.h"

namespace {

std::atomic<bool> stop{false};
std::atomic<long> calls{0};
std::thread loop;

}  // namespace

extern "C" {

// Starts the loop, each call naming `ca_file`: with the transport of the QuerySSL setting
// (`tls` below 0) or with TLS (`tls` 1) or plain text (0).
__attribute__((visibility("default"))) void start_creating(const char* ca_file, int tls) {
  stop = false;
  loop = std::thread([file = std::string(ca_file), tls] {
    auto& factory = com::zarq::kvr::query::QueryClientFactory::Instance();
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

// The process's QuerySSL setting, as the factory reads it.
__attribute__((visibility("default"))) int query_ssl() {
  return com::zarq::kvr::query::is_query_ssl() ? 1 : 0;
}
}
