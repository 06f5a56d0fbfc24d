#ifndef KVR_TESTS_TLS_TLS_FIXTURE_H
#define KVR_TESTS_TLS_TLS_FIXTURE_H

#include <string>

#include "support/protocol_env.h"
#include "support/test_pki.h"

namespace kvr_test {

// The certificates of the TLS tests, made once per process. The untrusted CA is never loaded
// into the library; each other CA only by the tests that need it.
struct TlsMaterials {
  TestIdentity trusted_ca = TestIdentity::make_ca("kvr test root");
  TestIdentity server =
      TestIdentity::make_server(trusted_ca, "kvr test server", "IP:127.0.0.1,DNS:localhost");
  TestIdentity wrong_name =
      TestIdentity::make_server(trusted_ca, "kvr other server", "DNS:other.invalid,IP:10.9.9.9");
  TestIdentity untrusted_ca = TestIdentity::make_ca("kvr untrusted root");
  TestIdentity untrusted_server =
      TestIdentity::make_server(untrusted_ca, "kvr untrusted server", "IP:127.0.0.1,DNS:localhost");
  TestIdentity extra_ca = TestIdentity::make_ca("kvr extra root");

  static const TlsMaterials& get() {
    static const TlsMaterials* materials = new TlsMaterials();
    return *materials;
  }
};

// The environment of a test whose client logs in over TLS to the test gateway: short time-outs,
// one try of each kind, one worker that waits on its queue. Call it under
// ASSERT_NO_FATAL_FAILURE.
inline void prepare_tls_login_env() {
  prepare_protocol_env({{"connect_wait_time", 2},
                        {"send_wait_timeout", 2},
                        {"recv_wait_timeout", 2},
                        {"discovery_server_wait_timeout", 2},
                        {"login_try_count", 1},
                        {"login_discovery_try_count", 1},
                        {"thread_pool_init_size", 1},
                        {"thread_sleep_time", 1000}});
}

}  // namespace kvr_test

#endif
