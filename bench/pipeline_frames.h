// Frames and records shared by the pipeline benchmarks: stock snapshots as the server pushes
// them (large ones with ten levels of prices, or small ones of about 31 bytes), alone or as
// LZ4-compressed streams, and the bare loop that only parses frames, which the road is measured
// against.
#ifndef KVR_BENCH_PIPELINE_FRAMES_H
#define KVR_BENCH_PIPELINE_FRAMES_H

#include <lz4.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/vantrel_message.h"

namespace pipeline_bench {

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

constexpr int kSecurities = 64;
constexpr int kStreamRecords = 100;

// A small snapshot: the security, the day, the time and the last price (about 31 bytes).
inline model::MarketData small_snapshot(int seq) {
  model::MarketData data;
  data.set_marketdatatype(model::MD_TICK);
  auto* stock = data.mutable_mdstock();
  stock->set_zarqsecurityid(std::to_string(600000 + seq % kSecurities) + ".SH");
  stock->set_mddate(20261212);
  stock->set_mdtime(93000000 + seq);
  stock->set_lastpx(1234500 + seq % 100);
  return data;
}

// A snapshot with ten levels of each side's queue.
inline model::MarketData snapshot(int seq) {
  model::MarketData data = small_snapshot(seq);
  auto* stock = data.mutable_mdstock();
  stock->set_totalvolumetrade(987654321);
  for (int i = 0; i < 10; ++i) {
    stock->add_buypricequeue(1234500 - i * 100);
    stock->add_buyorderqtyqueue(1000 + i);
    stock->add_sellpricequeue(1234600 + i * 100);
    stock->add_sellorderqtyqueue(2000 + i);
  }
  return data;
}

inline model::MarketData record(int seq, bool small) {
  return small ? small_snapshot(seq) : snapshot(seq);
}

inline model::MessageHeader server_header() {
  model::MessageHeader header;
  header.set_apptype(101);
  header.set_messageclassification(2000);
  header.set_messageid(1765500000000);
  header.set_sendingtime(1765500000000);
  header.set_senderid("gateway-01_4242");
  return header;
}

// One frame of `body` under `header`.
inline std::string encode(const model::MessageBody& body,
                          const model::MessageHeader& header = server_header()) {
  gw::VantrelMessage message(true);
  message.set_message_header(new model::MessageHeader(header));
  message.set_message_body(new model::MessageBody(body));
  message.set_message_length(message.length());
  char* out = nullptr;
  message.Encode(out);
  std::string frame(out, static_cast<size_t>(message.message_length()));
  delete[] out;
  return frame;
}

// `count` frames of one snapshot each.
inline std::vector<std::string> single_frames(int count, bool small = false) {
  std::vector<std::string> frames;
  for (int i = 0; i < count; ++i) {
    model::MessageBody body;
    body.set_type(model::PUSH_MARKET_DATA);
    *body.mutable_pushmarketdata() = record(i, small);
    frames.push_back(encode(body));
  }
  return frames;
}

// `list` as an LZ4-compressed stream.
inline model::MarketDataStream compress(const model::MarketDataList& list) {
  const std::string raw = list.SerializeAsString();
  std::string packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(raw.size()))), '\0');
  packed.resize(static_cast<size_t>(LZ4_compress_default(
      raw.data(), &packed[0], static_cast<int>(raw.size()), static_cast<int>(packed.size()))));
  model::MarketDataStream stream;
  stream.set_iscompressed(true);
  stream.set_originallength(static_cast<int32_t>(raw.size()));
  stream.set_compresseddata(packed);
  stream.set_totalnumber(list.marketdatas_size());
  return stream;
}

inline model::MarketDataStream compressed_stream(int first_seq, bool small = false) {
  model::MarketDataList list;
  for (int i = 0; i < kStreamRecords; ++i) *list.add_marketdatas() = record(first_seq + i, small);
  return compress(list);
}

inline model::MessageBody stream_body(int first_seq, bool small = false) {
  model::MessageBody body;
  body.set_type(model::PUSH_MARKET_DATA_STREAM);
  *body.mutable_pushmarketdatastream() = compressed_stream(first_seq, small);
  return body;
}

// `count` frames of one compressed stream of kStreamRecords records each.
inline std::vector<std::string> stream_frames(int count, bool small = false) {
  std::vector<std::string> frames;
  for (int i = 0; i < count; ++i) frames.push_back(encode(stream_body(i * kStreamRecords, small)));
  return frames;
}

// Parses `frames` once as a single thread would with no road behind it: the frame decode, and
// for streams LZ4 and the list parse. Returns the records parsed.
inline int64_t bare_parse(const std::vector<std::string>& frames, bool streams,
                          std::vector<char>& buffer) {
  int64_t records = 0;
  for (const auto& f : frames) {
    gw::VantrelMessage message(true);
    message.Decode(f.data(), static_cast<int>(f.size()));
    if (!streams) {
      benchmark::DoNotOptimize(message.body());
      ++records;
      continue;
    }
    const model::MarketDataStream& stream = message.body()->pushmarketdatastream();
    buffer.resize(static_cast<size_t>(stream.originallength()));
    LZ4_decompress_safe(stream.compresseddata().data(), buffer.data(),
                        static_cast<int>(stream.compresseddata().size()), stream.originallength());
    model::MarketDataList list;
    list.ParseFromArray(buffer.data(), stream.originallength());
    benchmark::DoNotOptimize(list.marketdatas_size());
    records += list.marketdatas_size();
  }
  return records;
}

// Records a second of bare_parse over `frames`, measured for about half a second.
inline double bare_parse_rate(const std::vector<std::string>& frames, bool streams) {
  std::vector<char> buffer;
  int64_t records = 0;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::duration<double>(0);
  while (elapsed.count() < 0.5) {
    records += bare_parse(frames, streams, buffer);
    elapsed = std::chrono::steady_clock::now() - start;
  }
  return static_cast<double>(records) / elapsed.count();
}

}  // namespace pipeline_bench

#endif
