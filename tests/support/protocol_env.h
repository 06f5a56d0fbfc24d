#ifndef KVR_TESTS_SUPPORT_PROTOCOL_ENV_H
#define KVR_TESTS_SUPPORT_PROTOCOL_ENV_H

#include <stdlib.h>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "support/log_capture.h"

namespace kvr_test {

// The encode key of every test that logs in with a password, and "password" encoded with it.
constexpr const char* kTestEncodeKey = "0123456789abcdef";
constexpr const char* kTestEncodedPassword = "4789432013BFDF6A112D94A3B6C3EB19";

// A fresh environment for a test over the wire: the defaults, the console log off, the given
// properties (short time-outs), the test key, an empty log. The key comes the way a host's
// does, through ZARQ_VANTREL_ENCODE_KEY and init_env. Call it under ASSERT_NO_FATAL_FAILURE,
// since an unknown property name fails here.
inline void prepare_protocol_env(const std::vector<std::pair<const char*, int>>& properties) {
  setenv("ZARQ_VANTREL_ENCODE_KEY", kTestEncodeKey, 1);
  com::zarq::kvr::gateway::init_env();
  com::zarq::kvr::gateway::close_cout_log();
  for (const auto& [name, value] : properties) {
    ASSERT_EQ(com::zarq::kvr::gateway::set_int_property_value(name, value), 0) << name;
  }
  ASSERT_EQ(com::zarq::kvr::gateway::encode_to_hex("password"), kTestEncodedPassword)
      << "init_env did not take the key from ZARQ_VANTREL_ENCODE_KEY";
  LogCapture::instance().clear();
}

}  // namespace kvr_test

#endif
