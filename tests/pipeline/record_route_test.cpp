#include "pipeline/record_route.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/pipeline_support.h"

namespace {

using namespace pipeline_test;
using gw::RecordRoute;
using gw::RouteRead;

struct BodyCase {
  std::string what;
  std::string body;  // the bytes of a MessageBody
  RouteRead read;
  int64_t channel;
  std::string id;
};

std::string bytes_of(const model::MessageBody& body) { return body.SerializeAsString(); }

// What routing needs, read off the bytes of a body: what every kind of pushed record gives
// (not left to the parser), the id the record's type selects, the last of a field sent twice,
// and what the reader leaves to the parser. The fuzz target checks the same against the parser
// for any bytes; these say which bytes the reader must read itself.
TEST(RecordRouteTest, ReadsWhatRoutingNeedsOffABody) {
  model::MarketData order = stock("600519.SH", 0, 1);
  order.set_marketdatatype(model::MD_ORDER);
  order.mutable_mdorder()->set_zarqsecurityid("688981.SH");
  model::MarketData kline;
  kline.set_marketdatatype(model::MD_KLINE_1MIN);
  kline.set_messagechannelnumber(12);
  kline.mutable_mdkline()->set_zarqsecurityid("000300.SH");
  model::MarketData bond_and_index;
  bond_and_index.set_marketdatatype(model::MD_TICK);
  bond_and_index.mutable_mdindex()->set_zarqsecurityid("000300.SH");
  bond_and_index.mutable_mdbond()->set_zarqsecurityid("019547.SH");
  model::MarketData second;
  second.set_messagechannelnumber(-3);
  second.mutable_mdstock()->set_zarqsecurityid("000002.SZ");
  model::MessageBody no_record;
  no_record.set_type(model::PUSH_MARKET_DATA);
  model::MessageBody stream = push_stream(compressed({stock("600000.SH", 0, 1)}));
  // MessageChannelNumber (field 2) sent as bytes: the parser keeps it aside, unknown.
  const std::string channel_as_bytes =
      bytes_of(push(stock("600000.SH", 0, 1))) + std::string("\xa2\x01\x03\x12\x01\x07", 6);
  const std::string tick = bytes_of(push(stock("600000.SH", 9, 1)));
  const std::vector<BodyCase> cases = {
      {"tick on a channel", tick, RouteRead::kRecord, 9, "600000.SH"},
      {"order", bytes_of(push(order)), RouteRead::kRecord, 0, "688981.SH"},
      {"k-line", bytes_of(push(kline)), RouteRead::kRecord, 12, "000300.SH"},
      {"tick of a bond and an index", bytes_of(push(bond_and_index)), RouteRead::kRecord, 0,
       "019547.SH"},
      {"record sent in two parts", tick + bytes_of(push(second)), RouteRead::kRecord, -3,
       "000002.SZ"},
      {"channel as bytes", channel_as_bytes, RouteRead::kRecord, 0, "600000.SH"},
      {"pushed record without its record", bytes_of(no_record), RouteRead::kOther, 0, ""},
      {"stream", bytes_of(stream), RouteRead::kOther, 0, ""},
      {"group", tick + std::string("\xfb\x07\x08\x01\xfc\x07", 6), RouteRead::kUnreadable, 0, ""},
      {"cut short", tick.substr(0, tick.size() - 3), RouteRead::kUnreadable, 0, ""},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordRoute route;
    ASSERT_EQ(gw::read_pushed_route(c.body.data(), c.body.size(), &route), c.read);
    if (c.read != RouteRead::kRecord) continue;
    EXPECT_EQ(route.channel, c.channel);
    EXPECT_EQ(std::string(route.id, route.id_length), c.id);
  }
}

// A stream's list is taken apart into its records, whatever else it holds; one that cannot be
// taken apart is refused whole.
TEST(RecordRouteTest, SplitsAListIntoItsRecords) {
  model::MarketDataList list;
  for (int i = 0; i < 3; ++i) *list.add_marketdatas() = stock("SEC" + std::to_string(i), i, i);
  const std::string bytes = list.SerializeAsString() + std::string("\x10\x05", 2);
  std::vector<gw::RecordSpan> records;
  ASSERT_TRUE(gw::split_record_list(bytes.data(), bytes.size(), &records));
  ASSERT_EQ(records.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(records[i].data, records[i].size),
              list.marketdatas(i).SerializeAsString());
    RecordRoute route;
    ASSERT_EQ(gw::read_record_route(records[i].data, records[i].size, &route), RouteRead::kRecord);
    EXPECT_EQ(std::string(route.id, route.id_length), "SEC" + std::to_string(i));
  }
  EXPECT_FALSE(gw::split_record_list(bytes.data(), bytes.size() - 4, &records));
}

}  // namespace
