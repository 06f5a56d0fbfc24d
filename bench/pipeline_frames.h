// Frames and records shared by the pipeline benchmarks: stock snapshots as the server pushes
// them, alone or as LZ4-compressed streams.
#ifndef KVR_BENCH_PIPELINE_FRAMES_H
#define KVR_BENCH_PIPELINE_FRAMES_H

#include <lz4.h>

#include <string>
#include <vector>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/vantrel_message.h"

namespace pipeline_bench {

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

constexpr int kSecurities = 64;
constexpr int kStreamRecords = 100;

inline model::MarketData snapshot(int seq) {
  model::MarketData data;
  data.set_marketdatatype(model::MD_TICK);
  auto* stock = data.mutable_mdstock();
  stock->set_zarqsecurityid(std::to_string(600000 + seq % kSecurities) + ".SH");
  stock->set_mddate(20261212);
  stock->set_mdtime(93000000 + seq);
  stock->set_lastpx(1234500 + seq % 100);
  stock->set_totalvolumetrade(987654321);
  for (int i = 0; i < 10; ++i) {
    stock->add_buypricequeue(1234500 - i * 100);
    stock->add_buyorderqtyqueue(1000 + i);
    stock->add_sellpricequeue(1234600 + i * 100);
    stock->add_sellorderqtyqueue(2000 + i);
  }
  return data;
}

inline std::string encode(const model::MessageBody& body) {
  gw::VantrelMessage message(true);
  auto* header = new model::MessageHeader();
  header->set_apptype(101);
  header->set_messageclassification(2000);
  header->set_messageid(1765500000000);
  header->set_sendingtime(1765500000000);
  header->set_senderid("gateway-01_4242");
  message.set_message_header(header);
  message.set_message_body(new model::MessageBody(body));
  message.set_message_length(message.length());
  char* out = nullptr;
  message.Encode(out);
  std::string frame(out, static_cast<size_t>(message.message_length()));
  delete[] out;
  return frame;
}

// `count` frames of one snapshot each.
inline std::vector<std::string> single_frames(int count) {
  std::vector<std::string> frames;
  for (int i = 0; i < count; ++i) {
    model::MessageBody body;
    body.set_type(model::PUSH_MARKET_DATA);
    *body.mutable_pushmarketdata() = snapshot(i);
    frames.push_back(encode(body));
  }
  return frames;
}

inline model::MarketDataStream compressed_stream(int first_seq) {
  model::MarketDataList list;
  for (int i = 0; i < kStreamRecords; ++i) *list.add_marketdatas() = snapshot(first_seq + i);
  const std::string raw = list.SerializeAsString();
  std::string packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(raw.size()))), '\0');
  packed.resize(static_cast<size_t>(LZ4_compress_default(
      raw.data(), &packed[0], static_cast<int>(raw.size()), static_cast<int>(packed.size()))));
  model::MarketDataStream stream;
  stream.set_iscompressed(true);
  stream.set_originallength(static_cast<int32_t>(raw.size()));
  stream.set_compresseddata(packed);
  return stream;
}

inline model::MessageBody stream_body(int first_seq) {
  model::MessageBody body;
  body.set_type(model::PUSH_MARKET_DATA_STREAM);
  *body.mutable_pushmarketdatastream() = compressed_stream(first_seq);
  return body;
}

// `count` frames of one compressed stream of kStreamRecords records each.
inline std::vector<std::string> stream_frames(int count) {
  std::vector<std::string> frames;
  for (int i = 0; i < count; ++i) frames.push_back(encode(stream_body(i * kStreamRecords)));
  return frames;
}

}  // namespace pipeline_bench

#endif
