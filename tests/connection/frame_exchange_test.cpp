// Whole frames through the connection and the gateway, which decodes and re-encodes them.
#include <memory>
#include <string>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "connection/connection_test_support.h"
#include "kvr_gateway/vantrel_message.h"
#include "support/test_gateway.h"
#include "test_gateway/pattern.h"
#include "wire/big_endian.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;
using gw::VantrelMessage;
using kvr_test::ConnectionTest;
using kvr_test::TestGateway;

namespace {

// One 20 MiB frame goes to an echo-frames server and must come back byte for byte and decode.
TEST_F(ConnectionTest, LargeFrameTravelsThereAndBack) {
  // Time enough for 20 MiB each way on a loaded machine: this test is about the bytes.
  gw::set_int_property_value("recv_n_timeout", 3);
  TestGateway gateway({"--server", "s:plain:echo-frames"});
  ASSERT_TRUE(gateway.ready());
  auto conn = connect(gateway.port("s"));

  VantrelMessage sent(true);
  auto* header = new model::MessageHeader;
  header->set_apptype(101);
  header->set_messageclassification(2001);
  sent.set_message_header(header);
  auto* body = new model::MessageBody;
  body->set_type(model::PUSH_MARKET_DATA_STREAM);
  body->set_interactionid(42);
  body->mutable_pushmarketdatastream()->set_compresseddata(kvr_test_gateway::pattern_bytes(20u << 20));
  sent.set_message_body(body);
  // The length field is set from length() before Encode, so the frame carries its own total size,
  // which the reply's prefix is checked against.
  sent.set_message_length(sent.length());
  char* frame = nullptr;
  ASSERT_EQ(sent.Encode(frame), 0);
  // Encode sets `frame`, and `owned` releases it when the test ends.
  std::unique_ptr<char[]> owned(frame);
  ASSERT_EQ(conn->Send(frame, static_cast<unsigned>(sent.length()), 10), 0);
  const std::string event = gateway.wait_event("frame s");
  EXPECT_NE(event.find(" 27 " + std::to_string(sent.length())), std::string::npos) << event;

  // The first 8 bytes are read on their own. Bytes 4 to 7 hold the big-endian total, which sizes
  // the second read.
  std::string reply(8, '\0');
  ASSERT_EQ(conn->Receive(&reply[0], 8, 10, true), 0);
  const int total = static_cast<int>(gw::get_be32(&reply[4]));
  ASSERT_EQ(total, sent.length());
  reply.resize(static_cast<size_t>(total));
  // The rest goes in after the prefix: for a frame of N bytes, N - 8 more bytes into reply[8].
  ASSERT_EQ(conn->Receive(&reply[8], static_cast<unsigned>(total - 8), 10, true), 0);
  // A byte-for-byte match with the sent frame, then a decode that must recover interactionid 42.
  EXPECT_TRUE(reply == std::string(frame, static_cast<size_t>(total)));
  VantrelMessage got(true);
  ASSERT_EQ(got.Decode(reply.data(), total), 0);
  EXPECT_EQ(got.body()->interactionid(), 42);
}

}  // namespace
