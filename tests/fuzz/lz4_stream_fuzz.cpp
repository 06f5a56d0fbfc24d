// LZ4 stream expansion in the decompress stage, with an `originalLength` and compressed bytes
// of any value, for push streams, playback payloads and query responses. Nothing is handed on
// unless the block yields exactly `originalLength` bytes. A payload or query response then
// carries exactly the record list a plain decode of those bytes gives, or nothing when they do
// not parse as one. A push stream's records, as their workers parse them, are those a plain
// decode gives, in order: each record of the list that parses on its own when the list's
// records can be told apart by their bytes (see split_record_list), and every record of the
// list, or none, as the whole list parses or not, when they cannot. One stage serves every
// input, so whatever it keeps between streams is exercised as well.
#include <google/protobuf/util/message_differencer.h>
#include <lz4.h>

#include <memory>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/support/seed_builders.h"
#include "pipeline/message_pipeline.h"
#include "pipeline/raw_record.h"
#include "pipeline/record_decoder.h"
#include "pipeline/record_route.h"

namespace {

namespace model = kvr_fuzz::model;
using com::zarq::kvr::gateway::MessagePipeline;
using com::zarq::kvr::gateway::RawRecord;
using com::zarq::kvr::gateway::RecordDecoder;
using com::zarq::kvr::gateway::RecordSpan;
using google::protobuf::util::MessageDifferencer;
using kvr_fuzz::VantrelMessage;

constexpr model::EMessageType kKinds[] = {model::PUSH_MARKET_DATA_STREAM, model::PLAYBACK_PAYLOAD,
                                          model::MD_QUERY_RESPONSE};

MessagePipeline* g_pipeline = nullptr;
RecordDecoder* g_decoder = nullptr;

// The stream as received: kind, flags and `originalLength` from the first bytes, the rest as
// the compressed data.
struct Received {
  model::EMessageType type;
  model::MarketDataStream stream;
};

Received read_input(const uint8_t* data, size_t size) {
  kvr_fuzz::InputReader in(data, size);
  const uint8_t flags = in.Byte();
  Received received{kKinds[(flags & 0x7f) % 3], {}};
  received.stream.set_iscompressed(true);
  received.stream.set_isfinished((flags & 0x80) != 0);
  received.stream.set_serial(flags);
  received.stream.set_totalnumber(static_cast<int>(size));
  received.stream.set_originallength(static_cast<int32_t>(in.BigEndian32()));
  received.stream.set_compresseddata(in.Rest());
  return received;
}

model::MessageBody* body_of(const Received& received) {
  auto* body = new model::MessageBody();
  body->set_type(received.type);
  body->set_interactionid(1700000000555);
  switch (received.type) {
    case model::PUSH_MARKET_DATA_STREAM:
      *body->mutable_pushmarketdatastream() = received.stream;
      break;
    case model::PLAYBACK_PAYLOAD:
      body->mutable_playbackpayload()->set_taskid("task-1");
      *body->mutable_playbackpayload()->mutable_marketdatastream() = received.stream;
      break;
    default:
      body->mutable_mdqueryresponse()->set_querytype(1002);
      body->mutable_mdqueryresponse()->set_issuccess(true);
      *body->mutable_mdqueryresponse()->mutable_marketdatastream() = received.stream;
      break;
  }
  return body;
}

// The bytes a plain decode of the block gives, when it yields exactly `originalLength` of
// them. No valid block expands a byte into more than 255, so a claim above 256 times the input
// cannot be met and is not tried (it would only cost memory).
bool reference_plain(const model::MarketDataStream& stream, std::string* plain) {
  const std::string& packed = stream.compresseddata();
  const int64_t claimed = stream.originallength();
  if (packed.empty() || claimed <= 0 || claimed > VantrelMessage::MAX_LENGTH ||
      claimed > 256 * static_cast<int64_t>(packed.size()) + 64) {
    return false;
  }
  plain->resize(static_cast<size_t>(claimed));
  return LZ4_decompress_safe(packed.data(), &(*plain)[0], static_cast<int>(packed.size()),
                             static_cast<int>(claimed)) == claimed;
}

// The list a plain decode of `plain` gives, or null; `canonical` tells whether the list
// serializes back to the very bytes it came from.
std::unique_ptr<model::MarketDataList> reference_list(const std::string& plain, bool* canonical) {
  auto list = std::make_unique<model::MarketDataList>();
  if (!list->ParseFromString(plain)) return nullptr;
  *canonical = list->SerializeAsString() == plain;
  return list;
}

// The records a push stream of `plain` delivers, and whether each one's bytes are canonical.
std::vector<std::pair<model::MarketData, bool>> reference_records(const std::string& plain) {
  std::vector<std::pair<model::MarketData, bool>> records;
  std::vector<RecordSpan> spans;
  if (com::zarq::kvr::gateway::split_record_list(plain.data(), plain.size(), &spans)) {
    for (const RecordSpan& span : spans) {
      model::MarketData record;
      if (!record.ParseFromArray(span.data, static_cast<int>(span.size))) continue;
      const bool canonical = record.SerializeAsString() == std::string(span.data, span.size);
      records.emplace_back(std::move(record), canonical);
    }
    return records;
  }
  bool canonical = false;
  const std::unique_ptr<model::MarketDataList> list = reference_list(plain, &canonical);
  if (list == nullptr) return records;
  for (const auto& record : list->marketdatas()) records.emplace_back(record, canonical);
  return records;
}

// A record's message counts the record's bytes as received: their length is that of the message
// as serialized when the server wrote the records canonically.
void check_framed(const VantrelMessage& message, const model::MessageHeader& header,
                  bool canonical) {
  KVR_FUZZ_CHECK(message.const_message_header() != nullptr &&
                 MessageDifferencer::Equals(*message.const_message_header(), header));
  if (!canonical) return;
  KVR_FUZZ_CHECK(message.message_length() ==
                 static_cast<int>(VantrelMessage::MIN_LENGTH + header.ByteSizeLong() +
                                  message.const_message_body()->ByteSizeLong()));
}

void check_expanded(const model::MarketDataStream& out, const model::MarketDataStream& in,
                    const model::MarketDataList& list) {
  KVR_FUZZ_CHECK(!out.iscompressed() && out.compresseddata().empty());
  KVR_FUZZ_CHECK(out.isfinished() == in.isfinished() && out.serial() == in.serial() &&
                 out.totalnumber() == in.totalnumber());
  KVR_FUZZ_CHECK(MessageDifferencer::Equals(out.marketdatalist(), list));
}

void Init() {
  kvr_fuzz::QuietLogs();
  g_pipeline = new MessagePipeline();  // never started: no thread takes from its queues
  g_decoder = new RecordDecoder();
}

void Run(const uint8_t* data, size_t size) {
  const Received received = read_input(data, size);
  std::string plain;
  const bool expanded = reference_plain(received.stream, &plain);

  VantrelMessage* message = kvr_fuzz::ServerMessage(2000, body_of(received)).release();
  const model::MessageHeader header = *message->header();
  g_pipeline->decompress_pool().DecompressMessage(message);
  KVR_FUZZ_CHECK(message == nullptr);  // always consumed

  // What the stage handed on, records still in their bytes parsed as their workers would (one
  // that does not parse is dropped there).
  std::vector<std::unique_ptr<VantrelMessage>> out;
  VantrelMessage* next = nullptr;
  while (g_pipeline->dispatch_pool().queue().TryGetMessage(next)) {
    RawRecord* record = RawRecord::Of(next);
    if (record == nullptr) {
      out.emplace_back(next);
    } else if (VantrelMessage* parsed = g_decoder->DecodeOwned(record)) {
      out.emplace_back(parsed);
    }
  }
  g_decoder->Flush();

  if (!expanded) {
    KVR_FUZZ_CHECK(out.empty());
    return;
  }
  if (received.type == model::PUSH_MARKET_DATA_STREAM) {
    const auto expected = reference_records(plain);
    KVR_FUZZ_CHECK(out.size() == expected.size());
    for (size_t i = 0; i < out.size(); ++i) {
      const model::MessageBody* body = out[i]->const_message_body();
      KVR_FUZZ_CHECK(body != nullptr && body->type() == model::PUSH_MARKET_DATA);
      KVR_FUZZ_CHECK(body->interactionid() == 1700000000555);
      KVR_FUZZ_CHECK(MessageDifferencer::Equals(body->pushmarketdata(), expected[i].first));
      check_framed(*out[i], header, expected[i].second);
    }
    return;
  }
  bool canonical = false;
  const std::unique_ptr<model::MarketDataList> expected = reference_list(plain, &canonical);
  if (expected == nullptr) {
    KVR_FUZZ_CHECK(out.empty());
    return;
  }
  KVR_FUZZ_CHECK(out.size() == 1);
  const model::MessageBody* body = out[0]->const_message_body();
  KVR_FUZZ_CHECK(body != nullptr && body->type() == received.type &&
                 body->interactionid() == 1700000000555);
  if (received.type == model::PLAYBACK_PAYLOAD) {
    KVR_FUZZ_CHECK(body->playbackpayload().taskid() == "task-1");
    check_expanded(body->playbackpayload().marketdatastream(), received.stream, *expected);
  } else {
    KVR_FUZZ_CHECK(body->mdqueryresponse().querytype() == 1002 &&
                   body->mdqueryresponse().issuccess());
    check_expanded(body->mdqueryresponse().marketdatastream(), received.stream, *expected);
  }
  check_framed(*out[0], header, true);
}

// [kind and flags][originalLength, big-endian][compressed data]
std::string input(int kind, int32_t original_length, const std::string& packed) {
  std::string bytes(1, static_cast<char>(kind));
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes += static_cast<char>(static_cast<uint32_t>(original_length) >> shift);
  }
  return bytes + packed;
}

void Seeds(kvr_fuzz::SeedSink& sink) {
  const char* kind_names[] = {"push", "playback", "query"};
  const int types[] = {model::MD_TICK, model::MD_ORDER, model::MD_KLINE_1MIN};
  for (int kind = 0; kind < 3; ++kind) {
    const std::string name = kind_names[kind];
    const std::string one = kvr_fuzz::Records(types[kind], 1).SerializeAsString();
    const std::string hundred = kvr_fuzz::Records(types[kind], 100).SerializeAsString();
    const std::string packed = kvr_fuzz::Lz4Block(hundred);
    const int length = static_cast<int>(hundred.size());
    sink.Add(name + "_1_record",
             input(kind, static_cast<int>(one.size()), kvr_fuzz::Lz4Block(one)));
    sink.Add(name + "_100_records", input(kind | 0x80, length, packed));
    sink.Add(name + "_length_claims_more", input(kind, length + 1, packed));
    sink.Add(name + "_length_claims_less", input(kind, length - 1, packed));
    sink.Add(name + "_cut_short", input(kind, length, packed.substr(0, packed.size() / 2)));
  }
  sink.Add("push_huge_claim", input(0, 0x7fffffff, kvr_fuzz::Lz4Block("x")));
  sink.Add("push_negative_claim", input(0, -1, kvr_fuzz::Lz4Block("x")));
}

}  // namespace

KVR_FUZZ_TARGET(lz4_stream, Init, Run, Seeds)
