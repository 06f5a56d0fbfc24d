#ifndef KVR_TESTS_CONNECTION_CONNECTION_TEST_SUPPORT_H
#define KVR_TESTS_CONNECTION_CONNECTION_TEST_SUPPORT_H

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kvr_gateway/settings.h"
#include "kvr_gateway/tls_trust.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_gateway.h"
#include "support/test_pki.h"
#include "wire/connection_wrapper.h"
#include "wire/relogin_requester.h"

namespace kvr_test {

// Stands in for the session: counts the relogin requests a connection makes.
class ReloginProbe : public com::zarq::kvr::gateway::ReloginRequester {
 public:
  void set_need_relogin(bool on) override {
    if (on) ++requests;
  }
  std::atomic<int> requests{0};
};

// The gateway options that give it a TLS identity.
inline std::vector<std::string> tls_options(const TempDir& dir, const TestIdentity& server,
                                            const std::string& name) {
  return {"--cert", dir.write(name + ".pem", server.certificate_pem()).string(), "--key",
          dir.write(name + ".key", server.key_pem()).string()};
}

// Makes `ca` trusted by the process-wide TLS context, from a folder holding it alone.
inline void trust(const TempDir& dir, const TestIdentity& ca, const std::string& name) {
  const auto file = dir.write("trusted-" + name + "/" + name + ".crt", ca.certificate_pem());
  ASSERT_EQ(com::zarq::kvr::gateway::load_trusted_ca_folder(file.parent_path().c_str()), 0);
}

// Short time-outs for every connection test, and a clean log.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace gw = com::zarq::kvr::gateway;
    gw::init_env();
    gw::set_int_property_value("connect_wait_time", 3);
    gw::set_int_property_value("recv_n_timeout", 1);
    gw::set_int_property_value("etime_reconnect", 0);
    LogCapture::instance().clear();
  }

  // A connection with one server, started.
  std::unique_ptr<com::zarq::kvr::gateway::ConnectionWrapper> connect(
      int port, bool ssl = false, int* rc = nullptr, const std::string& host = "127.0.0.1") {
    auto conn = std::make_unique<com::zarq::kvr::gateway::ConnectionWrapper>(&probe_, ssl);
    EXPECT_EQ(conn->AddServerInfo(host, port), 0);
    const int r = conn->Start();
    if (rc != nullptr) {
      *rc = r;
    } else {
      EXPECT_EQ(r, 0);
    }
    return conn;
  }

  static int logged(const std::string& text) {
    return LogCapture::instance().count_containing(text);
  }

  ReloginProbe probe_;
};

}  // namespace kvr_test

#endif
