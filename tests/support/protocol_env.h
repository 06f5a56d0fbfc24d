#ifndef KVR_TESTS_SUPPORT_PROTOCOL_ENV_H
#define KVR_TESTS_SUPPORT_PROTOCOL_ENV_H

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "support/log_capture.h"

namespace kvr_test {

// The encode key of every test that logs in with a password.
constexpr const char* kTestEncodeKey = "0123456789abcdef";

// A fresh environment for a test over the wire: the defaults, the console log off, the given
// properties (short time-outs), the test key, an empty log. Call it under
// ASSERT_NO_FATAL_FAILURE, since an unknown property name fails here.
inline void prepare_protocol_env(const std::vector<std::pair<const char*, int>>& properties) {
  com::zarq::kvr::gateway::init_env();
  com::zarq::kvr::gateway::close_cout_log();
  for (const auto& [name, value] : properties) {
    ASSERT_EQ(com::zarq::kvr::gateway::set_int_property_value(name, value), 0) << name;
  }
  ASSERT_TRUE(com::zarq::kvr::gateway::set_encode_key(kTestEncodeKey));
  LogCapture::instance().clear();
}

}  // namespace kvr_test

#endif
