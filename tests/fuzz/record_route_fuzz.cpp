// The route of a pushed record read off its bytes, against a full parse, for any bytes: the
// bytes as a message body (a single push), as one record (of a stream) and as a stream's record
// list. Wherever the parser takes the bytes, what was read off them is what the parse gives:
// the channel number and the security id the worker pool routes by (see security_id_of), a
// body read as a pushed record is one and a body read as anything else is not, and a list
// taken apart yields the list's records, each parsing alone to the record the list holds.
// Bytes the parser refuses may be read as anything; the whole road then drops the record: the
// body is also sent through the receive thread's road in a frame, under a header taken from the
// input too, and a record that goes on as its bytes parses on its worker (one worker's parser
// serves every input, as it serves every record) exactly when, and into exactly what, the
// frame decodes.
//
// Input: [header length][header][body].
#include <google/protobuf/util/message_differencer.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/support/seed_builders.h"
#include "market_data/security_id.h"
#include "pipeline/message_pipeline.h"
#include "pipeline/raw_record.h"
#include "pipeline/record_decoder.h"
#include "pipeline/record_route.h"
#include "pipeline/session_answers.h"
#include "wire/big_endian.h"

namespace {

namespace gw = com::zarq::kvr::gateway;
namespace model = kvr_fuzz::model;
using google::protobuf::util::MessageDifferencer;
using kvr_fuzz::VantrelMessage;

gw::MessagePipeline* g_pipeline = nullptr;
gw::RecordDecoder* g_decoder = nullptr;

bool same_route(const gw::RecordRoute& route, const model::MarketData& data) {
  return route.channel == data.messagechannelnumber() &&
         std::string(route.id, route.id_length) == gw::security_id_of(data);
}

void check_body(const std::string& bytes) {
  model::MessageBody body;
  const bool parsed = body.ParseFromString(bytes);
  gw::RecordRoute route;
  const gw::RouteRead read = gw::read_pushed_route(bytes.data(), bytes.size(), &route);
  if (!parsed) return;
  const bool pushed = body.type() == model::PUSH_MARKET_DATA && body.has_pushmarketdata();
  if (read == gw::RouteRead::kRecord) {
    KVR_FUZZ_CHECK(pushed);
    KVR_FUZZ_CHECK(same_route(route, body.pushmarketdata()));
  } else if (read == gw::RouteRead::kOther) {
    KVR_FUZZ_CHECK(!pushed);
  }
}

void check_record(const std::string& bytes) {
  model::MarketData data;
  gw::RecordRoute route;
  const gw::RouteRead read = gw::read_record_route(bytes.data(), bytes.size(), &route);
  KVR_FUZZ_CHECK(read != gw::RouteRead::kOther);
  if (data.ParseFromString(bytes) && read == gw::RouteRead::kRecord) {
    KVR_FUZZ_CHECK(same_route(route, data));
  }
}

void check_list(const std::string& bytes) {
  model::MarketDataList list;
  std::vector<gw::RecordSpan> records;
  const bool split = gw::split_record_list(bytes.data(), bytes.size(), &records);
  if (!list.ParseFromString(bytes) || !split) return;
  KVR_FUZZ_CHECK(records.size() == static_cast<size_t>(list.marketdatas_size()));
  for (size_t i = 0; i < records.size(); ++i) {
    const model::MarketData& expected = list.marketdatas(static_cast<int>(i));
    model::MarketData alone;
    KVR_FUZZ_CHECK(alone.ParseFromArray(records[i].data, static_cast<int>(records[i].size)));
    KVR_FUZZ_CHECK(MessageDifferencer::Equals(alone, expected));
    gw::RecordRoute route;
    if (gw::read_record_route(records[i].data, records[i].size, &route) == gw::RouteRead::kRecord) {
      KVR_FUZZ_CHECK(same_route(route, expected));
    }
  }
}

// A frame of `header` and `bytes`, through the receive thread's road and a worker's parse.
void check_road(const std::string& header, const std::string& bytes) {
  std::string frame = "KVR:" + std::string(8, '\0') + header + bytes + std::string(4, '\0');
  gw::put_be32(&frame[4], static_cast<uint32_t>(frame.size()));
  gw::put_be16(&frame[8], static_cast<uint16_t>(VantrelMessage::VER_VERSION));
  gw::put_be16(&frame[10], static_cast<uint16_t>(header.size()));
  VantrelMessage decoded(true);
  const bool decodes = decoded.Decode(frame.data(), static_cast<int>(frame.size())) == 0;

  const int ret = g_pipeline->DecodeMessage(frame.data(), static_cast<int>(frame.size()));
  VantrelMessage* message = nullptr;
  const bool queued = g_pipeline->decompress_pool().queue().TryGetMessage(message) ||
                      g_pipeline->dispatch_pool().queue().TryGetMessage(message);
  // What the session is answered once it runs is released where it is received.
  const bool answer = decodes && gw::is_unread_session_answer(decoded);
  KVR_FUZZ_CHECK(queued == (ret == 0 && !answer));
  if (!queued) {
    KVR_FUZZ_CHECK(!decodes || answer);
    return;
  }
  gw::RawRecord* record = gw::RawRecord::Of(message);
  if (record == nullptr) {
    // Decoded on the receive thread, as before.
    KVR_FUZZ_CHECK(decodes && (message->body() != nullptr) == (decoded.body() != nullptr));
    KVR_FUZZ_CHECK(message->body() == nullptr ||
                   MessageDifferencer::Equals(*message->body(), *decoded.body()));
    delete message;
    return;
  }
  const bool parsed = g_decoder->Decode(record);
  g_decoder->Flush();
  KVR_FUZZ_CHECK(parsed == decodes);
  if (!parsed) return;
  KVR_FUZZ_CHECK(MessageDifferencer::Equals(*g_decoder->body(), *decoded.body()));
  KVR_FUZZ_CHECK(MessageDifferencer::Equals(*g_decoder->header(), *decoded.header()));
  KVR_FUZZ_CHECK(decoded.body()->type() == model::PUSH_MARKET_DATA &&
                 decoded.body()->has_pushmarketdata());
}

void Init() {
  kvr_fuzz::QuietLogs();
  g_pipeline = new gw::MessagePipeline();  // never started: no thread takes from its queues
  g_decoder = new gw::RecordDecoder();
}

void Run(const uint8_t* data, size_t size) {
  kvr_fuzz::InputReader in(data, size);
  const std::string header = in.Bytes(in.Byte());
  const std::string bytes = in.Rest();
  check_body(bytes);
  check_record(bytes);
  check_list(bytes);
  check_road(header, bytes);
}

// [header length][a server's header][body]
std::string input(const std::string& body) {
  const std::string header = kvr_fuzz::ServerMessage(1001, nullptr)->header()->SerializeAsString();
  return std::string(1, static_cast<char>(header.size())) + header + body;
}

std::string pushed_body(const model::MarketData& record) {
  model::MessageBody body;
  body.set_type(model::PUSH_MARKET_DATA);
  body.set_interactionid(1700000000555);
  *body.mutable_pushmarketdata() = record;
  return body.SerializeAsString();
}

void Seeds(kvr_fuzz::SeedSink& sink) {
  const std::pair<const char*, int> types[] = {
      {"tick", model::MD_TICK},        {"order", model::MD_ORDER},
      {"kline", model::MD_KLINE_1MIN}, {"fund_flow", model::AD_FUND_FLOW_ANALYSIS},
      {"news", model::AD_NEWS},        {"usa_quote", model::MD_USA_QUOTE}};
  for (const auto& type : types) {
    const model::MarketData record = kvr_fuzz::Records(type.second, 1).marketdatas(0);
    sink.Add(std::string("push_") + type.first, input(pushed_body(record)));
    sink.Add(std::string("record_") + type.first, input(record.SerializeAsString()));
  }
  model::MarketData on_channel = kvr_fuzz::Records(model::MD_TICK, 1).marketdatas(0);
  on_channel.set_messagechannelnumber(7);
  sink.Add("push_on_channel", input(pushed_body(on_channel)));
  // A record in two parts, which the parser merges: the id of the second wins.
  model::MarketData second;
  second.mutable_mdstock()->set_zarqsecurityid("000002.SZ");
  sink.Add("push_in_two_parts", input(pushed_body(on_channel) + pushed_body(second)));
  // A tick carrying two records: the selection's order picks the id.
  model::MarketData two_records = on_channel;
  two_records.mutable_mdbond()->set_zarqsecurityid("019547.SH");
  two_records.clear_mdstock();
  two_records.mutable_mdindex()->set_zarqsecurityid("000300.SH");
  sink.Add("push_bond_and_index", input(pushed_body(two_records)));
  // An unknown group, which the reader leaves to the parser.
  sink.Add("push_with_group",
           input(pushed_body(on_channel) + std::string("\xfb\x07\x08\x01\xfc\x07", 6)));
  // An id that is no UTF-8: read, then refused by the parser.
  model::MarketData bad_id = on_channel;
  bad_id.mutable_mdstock()->set_zarqsecurityid("\xff\xfe");
  sink.Add("push_id_not_utf8", input(pushed_body(bad_id)));
  model::MessageBody stream;
  stream.set_type(model::PUSH_MARKET_DATA_STREAM);
  stream.mutable_pushmarketdatastream()->set_iscompressed(true);
  sink.Add("push_stream", input(stream.SerializeAsString()));
  sink.Add("list_of_100", input(kvr_fuzz::Records(model::MD_TICK, 100).SerializeAsString()));
  // A header that parses in part (a class, then a field cut short), then an empty one: a worker
  // keeps nothing of a failed parse.
  sink.Add("header_not_parsing",
           std::string("\x05\x10\xe8\x07\x0a\x05", 6) + pushed_body(on_channel));
  sink.Add("header_empty", std::string(1, '\0') + pushed_body(on_channel));
  sink.Add("empty", "");
}

}  // namespace

KVR_FUZZ_TARGET(record_route, Init, Run, Seeds)
