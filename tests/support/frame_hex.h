#ifndef KVR_TESTS_SUPPORT_FRAME_HEX_H
#define KVR_TESTS_SUPPORT_FRAME_HEX_H

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kvr_gateway/vantrel_message.h"

namespace kvr_test {

// The bytes of `message`'s whole frame as upper-case hex, as the test gateway's send-hex step
// takes them.
inline std::string frame_hex(com::zarq::kvr::gateway::VantrelMessage& message) {
  char* frame = nullptr;
  EXPECT_EQ(message.Encode(frame), 0);
  std::unique_ptr<char[]> owned(frame);
  std::string hex;
  char digits[3];
  for (int i = 0; frame != nullptr && i < message.length(); ++i) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(frame[i]));
    hex += digits;
  }
  return hex;
}

}  // namespace kvr_test

#endif
