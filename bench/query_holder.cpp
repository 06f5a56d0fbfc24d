// Loaded into the query request benchmark's Python process (ctypes) beside the module: a C++
// part of the process that holds one signed-on client of the query factory, as a host's library
// may, and does nothing more with it.
#include <string>

#include "vantrel_query/query_client_factory.h"

namespace query = com::zarq::kvr::query;

extern "C" __attribute__((visibility("default"))) int hold_signed_on_client(const char* address,
                                                                            int tls,
                                                                            const char* ca_file) {
  query::QueryClientInterface* client =
      query::QueryClientFactory::Instance().CreateClient(tls != 0, ca_file);
  return client != nullptr && client->Init("held", "password", address) ? 1 : 0;
}
