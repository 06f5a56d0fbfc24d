#ifndef KVR_TESTS_CSHARP_TLS_GATEWAY_H
#define KVR_TESTS_CSHARP_TLS_GATEWAY_H

#include <string>
#include <vector>

#include "connection/connection_test_support.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace kvr_test {

// Test gateway options: a TLS identity for 127.0.0.1 whose CA certificate is written to
// `dir`/ca, the folder a host then trusts, and the given --server values.
inline std::vector<std::string> tls_gateway_options(const TempDir& dir,
                                                    const std::vector<std::string>& servers) {
  const auto ca = TestIdentity::make_ca("c-interface-test-ca");
  dir.write("ca/ca.crt", ca.certificate_pem());
  auto options =
      tls_options(dir, TestIdentity::make_server(ca, "gateway", "IP:127.0.0.1"), "server");
  for (const auto& server : servers) {
    options.push_back("--server");
    options.push_back(server);
  }
  return options;
}

}  // namespace kvr_test

#endif
