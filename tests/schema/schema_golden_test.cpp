// Golden wire bytes for a few messages of every schema group, written from the field tables.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ADKLine.pb.h"
#include "MDBasicInfo.pb.h"
#include "MDCfetsForex.pb.h"
#include "MDIopvSnapshot.pb.h"
#include "MDSecurityLending.pb.h"
#include "MDSimpleTick.pb.h"
#include "MDStock.pb.h"
#include "MDSubscribe.pb.h"
#include "MDTransaction.pb.h"
#include "MarketData.pb.h"
#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"

namespace model = com::zarq::kvr::vantrel::model;
using google::protobuf::Message;

namespace {

// Each byte becomes two upper-case hex digits, high nibble first. For byte 0xAC, c >> 4 is 10,
// giving 'A', and c & 15 is 12, giving 'C'. The case must match, because the golden strings are
// compared as plain text.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reads the text two characters at a time. A trailing odd character is dropped, because i + 1 must
// stay inside the string. Empty text gives empty bytes. std::stoi throws only when a pair starts
// with a non-hex character; otherwise it stops at the first non-hex character.
std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Every case builds a fresh message through make, so no case depends on another. Its name also
// becomes the gtest case name.
struct GoldenCase {
  const char* name;
  std::function<std::unique_ptr<Message>()> make;  // the message as the table describes it
  const char* bytes;                               // its wire form, upper-case hex
};

// Wraps a filler for one concrete message type into a factory that hands the message back through
// the base Message pointer. This lets a single parameter list mix cases of many generated types.
// Each call default-constructs a new message before filling it.
template <typename T>
std::function<std::unique_ptr<Message>()> build(std::function<void(T&)> fill) {
  return [fill] {
    auto m = std::make_unique<T>();
    fill(*m);
    return std::unique_ptr<Message>(std::move(m));
  };
}

class GoldenBytes : public ::testing::TestWithParam<GoldenCase> {};

// Checks both directions. The built message must serialize to exactly the golden bytes and report
// that same size. The golden bytes must also parse into a new object of the same type, made by
// New(). That object must reserialize to the same wire string and print the same DebugString.
TEST_P(GoldenBytes, SerializesToTheBytesAndParsesBackEqual) {
  const auto& c = GetParam();
  auto message = c.make();
  std::string wire;
  // ASSERT ends the case when serialization fails, since every comparison below needs the complete
  // wire string.
  ASSERT_TRUE(message->SerializeToString(&wire));
  EXPECT_EQ(hex(wire), c.bytes);
  EXPECT_EQ(message->ByteSizeLong(), wire.size());

  // New() gives an empty object of the message's own dynamic type, so the parse uses the right
  // field table without naming the type.
  std::unique_ptr<Message> parsed(message->New());
  ASSERT_TRUE(parsed->ParseFromString(unhex(c.bytes)));
  EXPECT_EQ(parsed->SerializeAsString(), wire);
  EXPECT_EQ(parsed->DebugString(), message->DebugString());
}

INSTANTIATE_TEST_SUITE_P(
    Groups, GoldenBytes,
    ::testing::Values(
        // Envelope.
        GoldenCase{"HeaderOfASessionFrame", build<model::MessageHeader>([](auto& h) {
                     h.set_apptype(101);
                     h.set_messageclassification(1001);
                   }),
                   "086510E907"},
        GoldenCase{"HeartbeatBody", build<model::MessageBody>([](auto& b) {
                     b.set_type(model::HEARTBEAT_REQUEST);
                     b.set_interactionid(1);
                   }),
                   "08011001"},
        GoldenCase{"EmptyMarketData", build<model::MarketData>([](auto&) {}), ""},
        GoldenCase{"TickWithEmptyButPresentStock", build<model::MarketData>([](auto& d) {
                     d.set_marketdatatype(model::MD_TICK);
                     // Calling mutable_mdstock() alone makes the submessage present. It is then
                     // written as a zero-length field even though all of its fields are defaults.
                     d.mutable_mdstock();
                   }),
                   "08015200"},
        GoldenCase{"SubscribeAllTypesPacked", build<model::SubscribeAll>([](auto& s) {
                     // The repeated enum values are written as one length-prefixed run under a
                     // single tag, not as one tag per value.
                     s.add_marketdatatypes(model::MD_TICK);
                     s.add_marketdatatypes(model::MD_TRANSACTION);
                   }),
                   "0A020102"},
        // Exchange records.
        GoldenCase{"StockDelayTypeTwoByteTag",
                   build<model::MDStock>([](auto& s) { s.set_delaytype(1); }), "A80601"},
        GoldenCase{"StockNegativeInt32IsTenBytes",
                   build<model::MDStock>([](auto& s) { s.set_numbuyorders(-1); }),
                   "9802FFFFFFFFFFFFFFFFFF01"},
        GoldenCase{"StockQueuePacked", build<model::MDStock>([](auto& s) {
                     // Varints carry seven bits per byte, low group first. 1 fits in one byte. 300
                     // becomes 0xAC (the low seven bits 0x2C with the continuation bit set)
                     // followed by 0x02, so the packed payload is three bytes long.
                     s.add_buypricequeue(1);
                     s.add_buypricequeue(300);
                   }),
                   "9A030301AC02"},
        GoldenCase{"StockQueueOfOneZero",
                   build<model::MDStock>([](auto& s) { s.add_buypricequeue(0); }), "9A030100"},
        GoldenCase{"TransactionPrice",
                   build<model::MDTransaction>([](auto& t) { t.set_tradeprice(150); }), "609601"},
        GoldenCase{"TransactionNegativeFlag",
                   build<model::MDTransaction>([](auto& t) { t.set_tradebsflag(-1); }),
                   "58FFFFFFFFFFFFFFFFFF01"},
        GoldenCase{"SimpleTickNestedIndicators", build<model::MDSimpleTick>([](auto& t) {
                     // Setting a field through mutable_adindicators() creates the nested message,
                     // which is then written as a length-prefixed submessage holding that one
                     // field.
                     t.mutable_adindicators()->set_ind1121(1);
                   }),
                   "C20203A80101"},
        GoldenCase{"SimpleTickEmptyIndicatorsStillWritten",
                   build<model::MDSimpleTick>([](auto& t) { t.mutable_adindicators(); }), "C20200"},
        GoldenCase{"LendingEmptyEntryKeepsItsPlace",
                   build<model::MDSecurityLending>([](auto& l) { l.add_validborrows(); }),
                   "DA0100"},
        GoldenCase{"IopvTypeBeforeSource", build<model::MDIopvSnapshot>([](auto& s) {
                     // The casts put raw numbers into the enum fields. Generated code writes
                     // fields in field-number order, and the expected bytes fix that order.
                     s.set_securitytype(static_cast<com::zarq::kvr::model::ESecurityType>(1));
                     s.set_securityidsource(
                         static_cast<com::zarq::kvr::model::ESecurityIDSource>(2));
                   }),
                   "10011802"},
        // Reference records.
        GoldenCase{"BasicInfoNestedParam", build<model::MDBasicInfo>([](auto& b) {
                     // Each constant parameter is written as its own length-prefixed submessage
                     // that holds its two strings.
                     auto* p = b.add_constantparams();
                     p->set_paramname("a");
                     p->set_paramvalue("b");
                   }),
                   "DA0A060A0161120162"},
        // Interbank records.
        GoldenCase{"CfetsForexId",
                   build<model::MDCfetsForex>([](auto& f) { f.set_zarqsecurityid("X"); }),
                   "0A0158"},
        // Analysis records: an enum number the enum does not define is kept.
        GoldenCase{"KLineUndefinedPeriod", build<model::ADKLine>([](auto& k) {
                     // Proto3 enums are open, so a cast to a number with no enum value is stored
                     // and written back as that bare number.
                     k.set_periodtype(static_cast<com::zarq::kvr::model::EMDPeriodType>(99));
                   }),
                   "3863"}),
    [](const auto& info) { return std::string(info.param.name); });

// A parser must accept a packed repeated field that arrives unpacked, with one tag per element.
// Serializing afterwards uses the packed form: one tag, one length, then the values.
TEST(WireForms, UnpackedListInputParsesAndIsWrittenPacked) {
  model::MDStock stock;
  ASSERT_TRUE(
      stock.ParseFromString(unhex("980301"
                                  "980302")));
  ASSERT_EQ(stock.buypricequeue_size(), 2);
  EXPECT_EQ(stock.buypricequeue(0), 1);
  EXPECT_EQ(stock.buypricequeue(1), 2);
  EXPECT_EQ(hex(stock.SerializeAsString()), "9A03020102");

  model::SubscribeAll all;
  ASSERT_TRUE(all.ParseFromString(unhex("08010802")));
  ASSERT_EQ(all.marketdatatypes_size(), 2);
  EXPECT_EQ(hex(all.SerializeAsString()), "0A020102");
}

TEST(WireForms, UndefinedEnumNumberSurvivesARoundTrip) {
  model::MarketData data;
  // 0xE8 0x07 is the varint for 1000 (0x68 + 7 × 128), a number the enum does not define.
  ASSERT_TRUE(data.ParseFromString(unhex("08E807")));  // marketDataType 1000
  EXPECT_EQ(static_cast<int>(data.marketdatatype()), 1000);
  EXPECT_EQ(hex(data.SerializeAsString()), "08E807");
}

// Proto3 string fields are checked for UTF-8 while parsing. One bad string, even inside a nested
// submessage, makes ParseFromString return false for the whole message.
TEST(WireForms, InvalidUtf8FailsTheWholeParse) {
  model::MessageHeader header;
  EXPECT_FALSE(header.ParseFromString(unhex("2A01FF")));  // senderId = 0xFF
  model::MarketData data;
  // marketDataType 1, then an MDStock whose id is not UTF-8.
  EXPECT_FALSE(
      data.ParseFromString(unhex("0801"
                                 "5203"
                                 "0A01FF")));
}

TEST(WireForms, TruncatedInputFails) {
  model::MarketData data;
  // The length prefix promises 10 bytes, but only two follow.
  EXPECT_FALSE(data.ParseFromString(unhex("520A0A01")));
  model::MDStock stock;
  // The varint here ends on a byte that still has its continuation bit set, so the input runs out
  // in the middle of a value.
  EXPECT_FALSE(stock.ParseFromString(unhex("9802FFFF")));
}

TEST(WireForms, EmptyInputGivesDefaults) {
  model::MarketData data;
  // Zero bytes is a valid encoding of a message with every field at its default, so the parse
  // succeeds.
  ASSERT_TRUE(data.ParseFromString(""));
  EXPECT_EQ(data.marketdatatype(), model::UNKNOWN_DATA_TYPE);
  EXPECT_EQ(data.messagechannelnumber(), 0);
  EXPECT_FALSE(data.has_mdstock());
  EXPECT_EQ(data.ByteSizeLong(), 0u);
}

}  // namespace
