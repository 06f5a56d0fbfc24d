// The frame codec on any bytes: a frame that decodes keeps the fields it was sent with and
// encodes back into a frame that decodes to the same header and body (a body left empty by its
// parse comes back as none); a frame that does not decode leaves the message exactly as it was.
#include <google/protobuf/util/message_differencer.h>

#include <climits>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_target.h"
#include "fuzz/support/seed_builders.h"
#include "kvr_gateway/error_code.h"
#include "wire/big_endian.h"

namespace {

using com::zarq::kvr::gateway::get_be16;
using com::zarq::kvr::gateway::get_be32;
using google::protobuf::util::MessageDifferencer;
using kvr_fuzz::VantrelMessage;
using kvr_fuzz::model::MessageBody;
using kvr_fuzz::model::MessageHeader;

constexpr int kHeaderOffset = 12;

bool same(const google::protobuf::Message* a, const google::protobuf::Message* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return MessageDifferencer::Equals(*a, *b);
}

bool same_mark(const VantrelMessage& message, const char* mark) {
  char kept[4];
  char* out = kept;
  message.message_mark(out);
  return std::memcmp(kept, mark, sizeof kept) == 0;
}

void Init() { kvr_fuzz::QuietLogs(); }

void Run(const uint8_t* data, size_t size) {
  const char* buf = reinterpret_cast<const char*>(data);
  const int len = size > INT_MAX ? INT_MAX : static_cast<int>(size);

  // A message that already holds a header and a body, as a reused one would.
  const std::unique_ptr<VantrelMessage> reused = kvr_fuzz::ServerMessage(1001, new MessageBody());
  VantrelMessage& message = *reused;
  message.body()->set_interactionid(7);
  message.set_check_code(0x01020304);
  const MessageHeader* old_header = message.header();
  const MessageBody* old_body = message.body();
  const MessageHeader header_before = *old_header;
  const MessageBody body_before = *old_body;
  const int length_before = message.message_length();

  if (message.Decode(buf, len) != com::zarq::kvr::gateway::KVR_SUCCESS) {
    KVR_FUZZ_CHECK(message.header() == old_header && message.body() == old_body);
    KVR_FUZZ_CHECK(same(message.header(), &header_before) && same(message.body(), &body_before));
    KVR_FUZZ_CHECK(message.message_length() == length_before);
    KVR_FUZZ_CHECK(message.check_code() == 0x01020304u);
    KVR_FUZZ_CHECK(same_mark(message, VantrelMessage::BEGIN_STRING));
    KVR_FUZZ_CHECK(message.version() == VantrelMessage::VER_VERSION);
    return;
  }

  // What the frame said is kept; the bounds held.
  KVR_FUZZ_CHECK(message.header() != nullptr);
  const int total = static_cast<int32_t>(get_be32(buf + 4));
  const int wire_header = static_cast<int16_t>(get_be16(buf + 10));
  const int64_t body_size = int64_t{total} - wire_header - VantrelMessage::MIN_LENGTH;
  KVR_FUZZ_CHECK(message.message_length() == total);
  KVR_FUZZ_CHECK(message.version() == static_cast<int16_t>(get_be16(buf + 8)));
  KVR_FUZZ_CHECK(same_mark(message, buf));
  KVR_FUZZ_CHECK(body_size >= 0 && kHeaderOffset + wire_header + body_size + 4 <= len);
  KVR_FUZZ_CHECK((message.body() != nullptr) == (body_size > 0));
  KVR_FUZZ_CHECK(message.check_code() == get_be32(buf + kHeaderOffset + wire_header + body_size));
  KVR_FUZZ_CHECK(message.header_length() == static_cast<int16_t>(message.header()->ByteSizeLong()));

  // Sent on again: a parsed header can serialize longer than it came (a short varint written
  // in its long form), and one past the 16-bit field cannot be framed.
  char* frame = nullptr;
  message.set_message_length(message.length());
  const int encoded = message.Encode(frame);
  std::unique_ptr<char[]> owned(frame);
  if (message.header()->ByteSizeLong() > 32767) {
    KVR_FUZZ_CHECK(encoded == com::zarq::kvr::gateway::ERR_SERIALIZE_HEADER);
    return;
  }
  KVR_FUZZ_CHECK(encoded == com::zarq::kvr::gateway::KVR_SUCCESS);
  const int frame_length = message.message_length();
  KVR_FUZZ_CHECK(static_cast<int>(get_be32(frame + 4)) == frame_length);

  VantrelMessage again(true);
  KVR_FUZZ_CHECK(again.Decode(frame, frame_length) == com::zarq::kvr::gateway::KVR_SUCCESS);
  KVR_FUZZ_CHECK(same(again.header(), message.header()));
  if (message.body() != nullptr && message.body()->ByteSizeLong() == 0) {
    // A body whose fields all hold their defaults serializes to nothing: framed again, it is a
    // frame without body, as the wire cannot tell the two apart.
    KVR_FUZZ_CHECK(again.body() == nullptr);
  } else {
    KVR_FUZZ_CHECK(same(again.body(), message.body()));
  }
  KVR_FUZZ_CHECK(again.message_length() == frame_length);
  KVR_FUZZ_CHECK(again.check_code() == message.check_code());
  KVR_FUZZ_CHECK(again.version() == message.version() && same_mark(again, buf));
}

void Seeds(kvr_fuzz::SeedSink& sink) {
  namespace model = kvr_fuzz::model;
  {
    auto heartbeat = kvr_fuzz::ServerMessage(VantrelMessage::HEARTBEAT_MESSAGE_CLASS, nullptr);
    sink.Add("server_heartbeat", kvr_fuzz::Frame(*heartbeat));
  }
  {
    auto* body = new model::MessageBody();
    body->set_type(model::PUSH_MARKET_DATA);
    *body->mutable_pushmarketdata() = kvr_fuzz::Records(model::MD_TICK, 1).marketdatas(0);
    auto push = kvr_fuzz::ServerMessage(2000, body);
    sink.Add("push_market_data", kvr_fuzz::Frame(*push));
    // Another mark and version, a check code and bytes after the frame: all kept or ignored.
    push->set_message_mark("XYZ:");
    push->set_version(7);
    push->set_check_code(0xCAFEF00D);
    sink.Add("odd_mark_version_check_trailing", kvr_fuzz::Frame(*push) + "trailing");
  }
  {
    auto* body = new model::MessageBody();
    body->set_type(model::PUSH_MARKET_DATA_STREAM);
    model::MarketDataStream* stream = body->mutable_pushmarketdatastream();
    const std::string plain = kvr_fuzz::Records(model::MD_TRANSACTION, 10).SerializeAsString();
    stream->set_iscompressed(true);
    stream->set_originallength(static_cast<int>(plain.size()));
    stream->set_compresseddata(kvr_fuzz::Lz4Block(plain));
    stream->set_totalnumber(10);
    auto message = kvr_fuzz::ServerMessage(2000, body);
    sink.Add("push_stream_lz4", kvr_fuzz::Frame(*message));
  }
  {
    auto* body = new model::MessageBody();
    body->set_type(model::LOGIN_RESPONSE);
    body->set_interactionid(1700000000100);
    model::LoginResponse* response = body->mutable_loginresponse();
    response->set_issuccess(true);
    response->set_token("token-1");
    model::ServiceDiscoveryResponse* discovered = response->mutable_servicediscoveryresponse();
    discovered->set_issuccess(true);
    model::ServerInfo* server = discovered->add_servers();
    server->set_ip("127.0.0.1");
    server->set_port(9000);
    auto message = kvr_fuzz::ServerMessage(1001, body);
    sink.Add("login_response", kvr_fuzz::Frame(*message));
  }
  {
    auto* body = new model::MessageBody();
    body->set_type(model::MD_QUERY_RESPONSE);
    model::MDQueryResponse* response = body->mutable_mdqueryresponse();
    response->set_querytype(1002);
    response->set_issuccess(true);
    *response->mutable_marketdatastream()->mutable_marketdatalist() =
        kvr_fuzz::Records(model::MD_KLINE_1MIN, 3);
    auto message = kvr_fuzz::ServerMessage(2003, body);
    sink.Add("query_response", kvr_fuzz::Frame(*message));
  }
}

}  // namespace

KVR_FUZZ_TARGET(frame, Init, Run, Seeds)
