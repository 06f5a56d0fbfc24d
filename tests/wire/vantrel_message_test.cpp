// The frame codec against frames written by hand from the layout:
// mark(4) | total length(4) | version(2) | header length(2) | header | body | check code(4).
#include "kvr_gateway/vantrel_message.h"

#include <google/protobuf/arena.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/error_code.h"
#include "support/log_capture.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;
using gw::VantrelMessage;
using kvr_test::LogCapture;

namespace {

// Drops the spaces, then turns each pair of hex digits into one byte; a lone trailing digit is
// ignored. For example, "0801 1001" gives 4 bytes.
std::string unhex(const std::string& text) {
  std::string out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Two upper-case digits per byte. The unsigned cast keeps bytes of 0x80 and above from becoming
// negative table indexes.
std::string hex(const char* data, size_t len) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Big-endian: the most significant byte goes first, matching the frame's length fields.
void be32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}
void be16(std::string& s, uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xFF);
}

// A frame laid out by hand; every field can be made inconsistent on purpose.
std::string frame(uint32_t total, int16_t header_len, const std::string& header,
                  const std::string& body, uint32_t check = 0, const std::string& mark = "KVR:",
                  int16_t version = 20) {
  // The mark is copied as given, so a mark that is not 4 bytes long shifts every later field. The
  // casts to `uint16_t` write a negative header length such as -1 as FFFF.
  std::string s = mark;
  be32(s, total);
  be16(s, static_cast<uint16_t>(version));
  be16(s, static_cast<uint16_t>(header_len));
  s += header + body;
  be32(s, check);
  return s;
}

// appType 101, messageClassification 1001 / type HEARTBEAT_REQUEST, interactionId 1.
const std::string kHeader = unhex("0865 10E907");
const std::string kBody = unhex("0801 1001");

// The fixed part is 16 bytes (mark 4, total 4, version 2, header length 2, check code 4), so with
// the 5-byte header and 4-byte body the total is 16 + 5 + 4 = 25.
std::string good_frame() {
  return frame(16 + kHeader.size() + kBody.size(), static_cast<int16_t>(kHeader.size()), kHeader,
               kBody);
}

// A negative type leaves the message without a body. The parts come from `new` and the tests never
// free them, relying on the message to own heap parts.
std::unique_ptr<VantrelMessage> make(int app_type, int classification, int type,
                                     int64_t interaction) {
  auto msg = std::make_unique<VantrelMessage>(true);
  auto* header = new model::MessageHeader;
  header->set_apptype(app_type);
  header->set_messageclassification(classification);
  msg->set_message_header(header);
  if (type >= 0) {
    auto* body = new model::MessageBody;
    body->set_type(static_cast<model::EMessageType>(type));
    body->set_interactionid(interaction);
    msg->set_message_body(body);
  }
  // The stored length is set from the parts as they stand now, so `message_length()` agrees with
  // the encoded size.
  msg->set_message_length(msg->length());
  return msg;
}

// `Encode` allocates the output array itself, `length()` bytes long. On failure this gives an
// empty string, and `delete[]` on a null `out` does nothing.
std::string encode(const VantrelMessage& msg, int* rc = nullptr) {
  char* out = nullptr;
  const int r = msg.Encode(out);
  if (rc != nullptr) *rc = r;
  std::string bytes = r == 0 ? std::string(out, static_cast<size_t>(msg.length())) : "";
  delete[] out;
  return bytes;
}

TEST(VantrelMessageCodec, GoldenHeartbeatRequestFrame) {
  // No check code is set, so the frame ends in four zero bytes.
  auto msg = make(101, 1001, 1, 1);
  // Starts at -1 so that an `Encode` that never reports shows up as a failure.
  int rc = -1;
  const std::string bytes = encode(*msg, &rc);
  ASSERT_EQ(rc, 0);
  // 00000019 is the total of 25, 0014 the version 20, and 0005 the header length.
  EXPECT_EQ(hex(bytes.data(), bytes.size()),
            "4B56523A" "00000019" "0014" "0005" "0865" "10E907" "08011001" "00000000");
  EXPECT_EQ(bytes, good_frame());
}

TEST(VantrelMessageCodec, GoldenFrameDecodes) {
  const std::string bytes = good_frame();
  VantrelMessage msg(true);
  // Decoding the hand-built frame must give back the same header and body fields, and the length,
  // header length and version read from it.
  ASSERT_EQ(msg.Decode(bytes.data(), static_cast<int>(bytes.size())), 0);
  ASSERT_NE(msg.header(), nullptr);
  ASSERT_NE(msg.body(), nullptr);
  EXPECT_EQ(msg.header()->apptype(), 101);
  EXPECT_EQ(msg.header()->messageclassification(), 1001);
  EXPECT_EQ(msg.body()->type(), model::HEARTBEAT_REQUEST);
  EXPECT_EQ(msg.body()->interactionid(), 1);
  EXPECT_EQ(msg.message_length(), 25);
  EXPECT_EQ(msg.header_length(), 5);
  EXPECT_EQ(msg.version(), 20);
}

// `name` becomes the test's name suffix, and `build` makes a fresh message for each run.
struct RoundTripCase {
  const char* name;
  std::function<std::unique_ptr<VantrelMessage>()> build;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Any message is encoded and decoded back, and the decoded parts must serialize to the same bytes
// as the sent ones.
TEST_P(RoundTrip, DecodeGivesBackWhatWasEncoded) {
  auto sent = GetParam().build();
  const std::string bytes = encode(*sent);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(sent->length()));
  // Decodes into a message constructed with false, unlike the `true` that `make` uses.
  VantrelMessage got(false);
  ASSERT_EQ(got.Decode(bytes.data(), static_cast<int>(bytes.size())), 0);
  EXPECT_EQ(got.message_length(), static_cast<int>(bytes.size()));
  EXPECT_EQ(got.header()->SerializeAsString(), sent->header()->SerializeAsString());
  if (sent->body() == nullptr) {
    EXPECT_EQ(got.body(), nullptr);
  } else {
    ASSERT_NE(got.body(), nullptr);
    EXPECT_EQ(got.body()->SerializeAsString(), sent->body()->SerializeAsString());
  }
  // When the sender does not write its check code, the decoded value is 0 even though `0xDEADBEEF`
  // was set on the sender.
  EXPECT_EQ(got.check_code(), sent->is_check() ? sent->check_code() : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RoundTrip,
    ::testing::Values(
        RoundTripCase{"HeaderOnly", [] { return make(101, 1000, -1, 0); }},
        RoundTripCase{"LoginRequest",
                      [] {
                        // An interaction id above 2^32 makes the body carry a wide 64-bit varint.
                        auto m = make(101, 1001, model::LOGIN_REQUEST, 1700000000123);
                        auto* login = m->body()->mutable_loginrequest();
                        login->set_apptype(101);
                        login->mutable_uwt()->set_username("user");
                        login->mutable_uwt()->set_token("tok");
                        // Setting header fields grows the header, so both the header length and
                        // the frame length must be brought up to date after it.
                        m->header()->set_senderid("host_42");
                        m->header()->set_traceid("trace");
                        m->set_message_header(m->header());  // keep the header length current
                        // The frame length must also follow the header's growth, or the stored
                        // total would be stale.
                        m->set_message_length(m->length());
                        return m;
                      }},
        RoundTripCase{"CheckCodeWritten",
                      [] {
                        auto m = make(101, 2001, model::MD_SUBSCRIBE_REQUEST, 7);
                        m->set_check_code(0xDEADBEEF);
                        return m;
                      }},
        RoundTripCase{"CheckCodeNotWritten",
                      [] {
                        auto m = make(101, 2001, model::MD_SUBSCRIBE_REQUEST, 7);
                        // With `is_check` off, the check code set next must not reach the decoded
                        // side.
                        m->set_is_check(false);
                        m->set_check_code(0xDEADBEEF);
                        return m;
                      }},
        RoundTripCase{"LargeBody",
                      [] {
                        // Three thousand entries with distinct ids make a body far larger than the
                        // header's 16-bit limit; only the header length is 16 bits wide.
                        auto m = make(101, 2003, model::PUSH_MARKET_DATA_STREAM, 9);
                        auto* list = m->body()
                                         ->mutable_pushmarketdatastream()
                                         ->mutable_marketdatalist();
                        for (int i = 0; i < 3000; ++i) {
                          auto* md = list->add_marketdatas();
                          md->set_marketdatatype(static_cast<model::EMarketDataType>(1));
                          md->mutable_mdstock()->set_zarqsecurityid("600000.SH" +
                                                                    std::to_string(i));
                        }
                        m->set_message_length(m->length());
                        return m;
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VantrelMessageCodec, HeaderOnlyFrameEndsWithCheckCodeRightAfterHeader) {
  auto msg = make(101, 1000, -1, 0);  // appType 101, messageClassification 1000
  msg->set_check_code(0x01020304);
  // The header of `make(101, 1000, ...)`; only the classification's encoding differs from
  // `kHeader`.
  const std::string header = unhex("0865 10E807");
  // A total of 21 = 16 + 5: with no body, the check code follows the header directly.
  const std::string expected = frame(21, 5, header, "", 0x01020304);
  EXPECT_EQ(encode(*msg), expected);

  VantrelMessage got(true);
  ASSERT_EQ(got.Decode(expected.data(), static_cast<int>(expected.size())), 0);
  EXPECT_EQ(got.body(), nullptr);
  // The decoded classification of 1000 must equal `HEARTBEAT_MESSAGE_CLASS`.
  EXPECT_EQ(got.header()->messageclassification(), VantrelMessage::HEARTBEAT_MESSAGE_CLASS);
  EXPECT_EQ(got.check_code(), 0x01020304u);
}

TEST(VantrelMessageCodec, EncodeSizesTheFrameFromTheMessageNotTheStoredLength) {
  auto msg = make(101, 1001, 1, 1);
  // The stored length is made deliberately wrong: `Encode` must still produce the 25-byte frame
  // computed from the parts.
  msg->set_message_length(VantrelMessage::MIN_LENGTH);  // stale: the builder forgot to update it
  char* out = new char[3];  // a previous array is released, not leaked or overwritten
  ASSERT_EQ(msg->Encode(out), 0);
  // Only the first 25 bytes are read, since that is what `Encode` sized the new array to.
  EXPECT_EQ(std::string(out, 25), good_frame());
  delete[] out;
}

TEST(VantrelMessageCodec, EncodeRefusesWhatCannotBeFramed) {
  LogCapture::instance().clear();
  VantrelMessage no_header(true);
  char* out = nullptr;
  EXPECT_EQ(no_header.Encode(out), gw::ERR_INVALID_HEADER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(LogCapture::instance().count_message("invalid message header!"), 1);
  // `length()` returns the same error code as `Encode` when there is no header.
  EXPECT_EQ(no_header.length(), gw::ERR_INVALID_HEADER);

  // The header length field is a signed 16-bit value: 32767 bytes fit, 32768 do not.
  for (size_t target : {size_t{32767}, size_t{32768}}) {
    auto msg = make(101, 1001, 1, 1);
    // A senderId length from 16384 to 2097151 takes a 3-byte varint, so for both targets, 1 tag
    // byte plus 3 length bytes make the sum exact.
    const size_t base = msg->header()->ByteSizeLong() + 4;  // tag and 3-byte length of senderId
    msg->header()->set_senderid(std::string(target - base, 'x'));
    // Checks that the padding worked out, so the boundary really lies between the two runs.
    ASSERT_EQ(msg->header()->ByteSizeLong(), target);
    msg->set_message_length(msg->length());
    const int rc = msg->Encode(out);
    if (target <= 32767) {
      ASSERT_EQ(rc, 0);
      VantrelMessage got(true);
      // Decodes from `out` using the length just computed, which is the size `Encode` gave the
      // array.
      ASSERT_EQ(got.Decode(out, msg->length()), 0);
      EXPECT_EQ(got.header()->senderid(), msg->header()->senderid());
    } else {
      // One byte past the signed 16-bit limit is refused at serialization, and no array is handed
      // back.
      EXPECT_EQ(rc, gw::ERR_SERIALIZE_HEADER);
      EXPECT_EQ(out, nullptr);
    }
    // `out` is reset so the next run starts from null and the final `delete[]` is harmless.
    delete[] out;
    out = nullptr;
  }
}

TEST(VantrelMessageCodec, DecodeKeepsUncheckedFieldsAndIgnoresTrailingBytes) {
  // Mark, version and check code are not validated, and the 16 bytes after the 25-byte frame are
  // ignored because decoding follows the total field, not the buffer size.
  std::string bytes = frame(25, 5, kHeader, kBody, 0xCAFEBABE, "XYZ!", 7) + "trailing garbage";
  VantrelMessage msg(true);
  ASSERT_EQ(msg.Decode(bytes.data(), static_cast<int>(bytes.size())), 0);
  // `message_mark` writes four bytes through the pointer it is given and adds no terminator.
  char mark[4] = {};
  char* mark_out = mark;
  msg.message_mark(mark_out);
  EXPECT_EQ(std::string(mark, 4), "XYZ!");
  EXPECT_EQ(msg.version(), 7);
  EXPECT_EQ(msg.check_code(), 0xCAFEBABEu);
  EXPECT_EQ(msg.message_length(), 25);
  EXPECT_EQ(msg.body()->interactionid(), 1);
}

TEST(VantrelMessageCodec, DecodedHeaderLengthIsTheParsedHeadersSize) {
  // appType 101 written as a padded three-byte varint: 7 bytes on the wire, 5 when re-serialized.
  const std::string header = unhex("08E58000 10E907");
  // Total 27 = 16 fixed bytes + 7 header bytes + 4 body bytes.
  const std::string bytes = frame(16 + 7 + 4, 7, header, kBody);
  VantrelMessage msg(true);
  ASSERT_EQ(msg.Decode(bytes.data(), static_cast<int>(bytes.size())), 0);
  EXPECT_EQ(msg.header()->apptype(), 101);
  // `header_length()` reports the parsed header's re-serialized size, 5, not the 7 written in the
  // frame.
  EXPECT_EQ(msg.header_length(), 5);
}

TEST(VantrelMessageCodec, SmallestFrameHasEmptyHeaderAndNoBody) {
  // The smallest valid frame: a header length of 0 and a total of 16 leave zero bytes each for the
  // header and the body.
  const std::string bytes = frame(16, 0, "", "");
  VantrelMessage msg(true);
  ASSERT_EQ(msg.Decode(bytes.data(), 16), 0);
  ASSERT_NE(msg.header(), nullptr);
  EXPECT_EQ(msg.header()->ByteSizeLong(), 0u);
  // An empty header still parses into a header object, while zero body bytes give no body.
  EXPECT_EQ(msg.body(), nullptr);
}

// One malformed input: its bytes, the error code `Decode` must return, and the one ERROR line it
// must log.
struct BadFrame {
  const char* name;
  std::string bytes;
  int code;
  const char* log_line;  // nullptr: the failure is silent
};

class DecodeError : public ::testing::TestWithParam<BadFrame> {};

// Each bad frame is decoded twice, once onto the heap and once onto an arena, over a message
// already holding a good frame.
TEST_P(DecodeError, FailsWithItsCodeAndLineAndLeavesTheMessageAlone) {
  const BadFrame& c = GetParam();
  google::protobuf::Arena arena;
  // Decoding onto an arena fails the same way.
  for (google::protobuf::Arena* onto : {static_cast<google::protobuf::Arena*>(nullptr), &arena}) {
    SCOPED_TRACE(onto != nullptr ? "onto an arena" : "on the heap");
    // A message that already holds a decoded frame must come out of the failure unchanged.
    VantrelMessage msg(true);
    // The distinct check code shows whether a failed decode overwrote any frame field.
    const std::string before = frame(25, 5, kHeader, kBody, 0x11223344);
    ASSERT_EQ(msg.Decode(before.data(), static_cast<int>(before.size())), 0);
    const auto* header = msg.header();
    const auto* body = msg.body();

    // The capture is cleared after the good decode, so only the failing decode's lines are
    // counted.
    LogCapture::instance().clear();
    EXPECT_EQ(msg.Decode(c.bytes.data(), static_cast<int>(c.bytes.size()), onto), c.code);
    const auto lines = LogCapture::instance().lines();
    if (c.log_line == nullptr) {
      // The streamed `front()` is evaluated only when the expectation fails, which is exactly when
      // `lines` is not empty.
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(LogCapture::message_of(lines[0]), c.log_line) << lines[0];
      // An ERROR line carries "] ERROR: " after its bracketed prefix.
      EXPECT_NE(lines[0].find("] ERROR: "), std::string::npos) << lines[0];
    }
    // The same pointers show the earlier parts were neither freed nor replaced.
    EXPECT_EQ(msg.header(), header);
    EXPECT_EQ(msg.body(), body);
    EXPECT_EQ(msg.message_length(), 25);
    EXPECT_EQ(msg.header_length(), 5);
    EXPECT_EQ(msg.check_code(), 0x11223344u);
    EXPECT_EQ(msg.body()->interactionid(), 1);
  }
}

// Parts decoded onto an arena are the arena's: the message reads them like any others, and
// neither replacing them nor destroying the message deletes them.
TEST(VantrelMessageCodec, PartsDecodedOntoAnArenaStayTheArenas) {
  const std::string bytes = good_frame();
  google::protobuf::Arena arena;
  {
    VantrelMessage msg(true);
    ASSERT_EQ(msg.Decode(bytes.data(), static_cast<int>(bytes.size()), &arena), 0);
    // Both parts live on the arena given to `Decode`.
    EXPECT_EQ(msg.header()->GetArena(), &arena);
    EXPECT_EQ(msg.body()->GetArena(), &arena);
    EXPECT_EQ(msg.body()->interactionid(), 1);
    EXPECT_EQ(msg.header_length(), 5);
    // Arena parts encode to exactly the bytes that were decoded.
    EXPECT_EQ(encode(msg), bytes);
    // A plain decode puts heap parts in their place, which the message owns again.
    ASSERT_EQ(msg.Decode(bytes.data(), static_cast<int>(bytes.size())), 0);
    // A decode without an arena puts heap parts back in place.
    EXPECT_EQ(msg.body()->GetArena(), nullptr);
    ASSERT_EQ(msg.Decode(bytes.data(), static_cast<int>(bytes.size()), &arena), 0);
    // A heap body set over an arena body replaces it without deleting the arena's object.
    msg.set_message_body(new model::MessageBody());
    EXPECT_EQ(msg.body()->GetArena(), nullptr);
  }
  // The message is destroyed at the end of the block, while the arena's objects still exist,
  // before the arena frees them.
  arena.Reset();
}

// Keeps the first n bytes, used to truncate a frame.
std::string cut(const std::string& s, size_t n) { return s.substr(0, n); }

// Worked numbers for the cases. "Len15" is one byte short of the 16-byte minimum.
// "TotalBelowHeader" is 20 − 16 − 5, a body of −1. "NegativeTotal" has 0x80000000 read as signed.
// "BodyPastBuffer" has a total of 29, which wants 8 body bytes where the buffer holds 25.
// "NoRoomForCheckCode" keeps 24 of 25 bytes, so only the check code is short.
// "HeaderOnlyNoRoomForCheckCode" keeps 20 of 21. The last two fail without logging.
INSTANTIATE_TEST_SUITE_P(
    Frames, DecodeError,
    ::testing::Values(
        BadFrame{"Len15", cut(good_frame(), 15), gw::ERR_INVALID_BUFFER,
                 "buf size less than MIN_LENGTH!!"},
        BadFrame{"NegativeHeaderLength", frame(25, -1, kHeader, kBody), gw::ERR_INVALID_BUFFER,
                 "header size exceed!"},
        BadFrame{"HeaderReachesBufferEnd", cut(frame(25, 200, kHeader, kBody), 25),
                 gw::ERR_INVALID_BUFFER, "header size exceed!"},
        BadFrame{"HeaderDoesNotParse", frame(25, 5, unhex("0865 10E987"), kBody),
                 gw::ERR_PARSE_HEADER, "header ParseFromArray failed!"},
        BadFrame{"TotalBelowHeader", frame(20, 5, kHeader, kBody), gw::ERR_INVALID_BUFFER,
                 "INVALID_VANTREL_MESSAGE_BUF body size < 0!!"},
        BadFrame{"NegativeTotal", frame(0x80000000u, 5, kHeader, kBody), gw::ERR_INVALID_BUFFER,
                 "INVALID_VANTREL_MESSAGE_BUF body size < 0!!"},
        BadFrame{"BodyPastBuffer", frame(29, 5, kHeader, kBody), gw::ERR_INVALID_BUFFER,
                 "body exceed buf!!"},
        BadFrame{"HugeTotal", frame(0x7FFFFFFF, 5, kHeader, kBody), gw::ERR_INVALID_BUFFER,
                 "body exceed buf!!"},
        BadFrame{"BodyDoesNotParse", frame(25, 5, kHeader, unhex("0801 10FF")),
                 gw::ERR_PARSE_BODY, "body ParseFromArray faiuled!!"},
        BadFrame{"NoRoomForCheckCode", cut(good_frame(), 24), gw::ERR_INVALID_BUFFER, nullptr},
        BadFrame{"HeaderOnlyNoRoomForCheckCode", cut(frame(21, 5, kHeader, ""), 20),
                 gw::ERR_INVALID_BUFFER, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VantrelMessageCopy, CopyAndAssignRebuildTheFrameFields) {
  auto original = make(101, 1001, 1, 5);
  original->set_check_code(77);
  original->set_version(3);
  original->set_is_check(false);

  // The copy gets fresh parts and recomputes its lengths, while the check code resets to 0 and the
  // version to `VER_VERSION`. Only `is_check` is carried over.
  VantrelMessage copy(*original);
  EXPECT_NE(copy.header(), original->header());
  EXPECT_NE(copy.body(), original->body());
  EXPECT_EQ(copy.body()->interactionid(), 5);
  EXPECT_EQ(copy.message_length(), 25);
  EXPECT_EQ(copy.header_length(), 5);
  EXPECT_EQ(copy.check_code(), 0u);
  EXPECT_EQ(copy.version(), VantrelMessage::VER_VERSION);
  EXPECT_FALSE(copy.is_check());

  auto header_only = make(101, 1000, -1, 0);
  VantrelMessage assigned(true);
  assigned = *original;  // over an empty message
  // 21 = 16 + 5: the header-only source leaves no body, and its `is_check` is carried over.
  assigned = *header_only;  // over one with header and body: both replaced, body gone
  EXPECT_EQ(assigned.body(), nullptr);
  EXPECT_EQ(assigned.message_length(), 21);
  EXPECT_TRUE(assigned.is_check());

  const auto* header = assigned.header();
  // Self-assignment must keep the same header object, not free it and then copy from it.
  assigned = assigned;
  EXPECT_EQ(assigned.header(), header);
  EXPECT_EQ(assigned.message_length(), 21);
}

TEST(VantrelMessageFields, SixteenBitFieldsWrapAndSignExtend) {
  VantrelMessage msg(true);
  msg.set_version(0x12345);
  // Only the low 16 bits are kept: 0x12345 becomes 0x2345.
  EXPECT_EQ(msg.version(), 0x2345);
  msg.set_header_length(0xFFFF);
  // The field is signed, so 0xFFFF reads back as −1.
  EXPECT_EQ(msg.header_length(), -1);
  msg.set_message_mark("ABCD");
  char mark[4];
  char* out = mark;
  // Copies the four mark bytes into `mark` through `out`.
  msg.message_mark(out);
  EXPECT_EQ(std::string(mark, 4), "ABCD");
  msg.set_message_mark(nullptr);  // ignored
  msg.message_mark(out);
  EXPECT_EQ(std::string(mark, 4), "ABCD");
}

}  // namespace
