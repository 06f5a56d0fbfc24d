// The C interface's handler as a C++ host in the same process reaches it through the exports:
// a record that serializes to nothing is logged and never handed over.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "csharp/tls_gateway.h"
#include "kvr_gateway/vantrel_message.h"
#include "kvr_gateway_csharp.h"
#include "pipeline/pipeline_support.h"
#include "support/frame_hex.h"
#include "support/log_capture.h"
#include "support/protocol_env.h"
#include "support/temp_dir.h"
#include "support/test_gateway.h"

namespace kvr_test {
namespace {

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

std::atomic<int> delivered{0};

void count_market_data(const void*, int) { ++delivered; }

// A whole frame pushing a MarketData whose fields all hold their defaults, written as hex.
std::string empty_record_frame_hex() {
  gw::VantrelMessage message(true);
  auto* header = new model::MessageHeader();
  header->set_apptype(201);
  header->set_senderid("d1");  // a frame as long as the gateway's own
  auto* body = new model::MessageBody();
  body->set_type(model::PUSH_MARKET_DATA);
  body->mutable_pushmarketdata();
  message.set_message_header(header);
  message.set_message_body(body);
  return frame_hex(message);
}

TEST(CSharpHandle, ARecordOfDefaultsIsLoggedAndNeverHandedOver) {
  TempDir dir;
  TestGateway gateway(tls_gateway_options(
      dir, {"disc:tls:discovery-login=d1/tok-1",
            "d1:plain:data-login=tok-1,send-hex=" + empty_record_frame_hex() +
                ",market=push:5/push-at:login/beat:500"}));
  ASSERT_TRUE(gateway.ready());

  csharp_init_env();
  csharp_close_cout_log();
  ASSERT_TRUE(gw::set_encode_key(kTestEncodeKey));
  ASSERT_EQ(csharp_set_int_property_value("thread_sleep_time", 1000), 0);
  ASSERT_EQ(csharp_set_int_property_value("login_discovery_try_count", 1), 0);
  LogCapture::instance().clear();
  set_onmarketdata(count_market_data);
  const std::string disc = "127.0.0.1:" + std::to_string(gateway.port("disc")) + ",";
  ASSERT_EQ(kvr_login("127.0.0.1", gateway.port("disc"), "user", kTestPassword, false,
                      (dir.path() / "ca").c_str(), 2, disc.c_str()),
            0);
  EXPECT_TRUE(pipeline_test::wait_until([] { return delivered == 5; }));
  EXPECT_TRUE(pipeline_test::wait_until([] {
    return LogCapture::instance().count_message_at("ERROR",
                                                   "MarketData byte size invalid! size=0!") == 1;
  }));
  kvr_logout();
  csharp_fini_env();
  EXPECT_EQ(delivered, 5);
}

}  // namespace
}  // namespace kvr_test
