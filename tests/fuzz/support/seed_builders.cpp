/*
 * Builds the seed inputs that the fuzz targets start from. Records makes market-data lists through
 * the test gateway's record maker, and Lz4Block packs bytes as one LZ4 block. ServerMessage wraps
 * a body in a fixed server reply header, and Frame encodes such a message into bytes. The fixed
 * values keep every seed identical from run to run.
 */
#include "fuzz/support/seed_builders.h"

#include <lz4.h>

#include <memory>

#include "record_maker.h"

namespace kvr_fuzz {

model::MarketDataList Records(int type, int count) {
  const kvr_test_gateway::RecordMaker maker(type, 200);
  model::MarketDataList list;
  // Even indexes get one security id and odd indexes the other. The second and third arguments are
  // i + 1 and a base time plus i, so no two records share them.
  for (int i = 0; i < count; ++i) {
    maker.Make(i % 2 == 0 ? "600000.SH" : "000001.SZ", i + 1, 1700000000000000000LL + i,
               list.add_marketdatas());
  }
  return list;
}

std::string Lz4Block(const std::string& plain) {
  // The buffer is sized by LZ4_compressBound, the largest output that LZ4 can produce for this
  // input.
  std::string packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(plain.size()))), '\0');
  const int size = LZ4_compress_default(plain.data(), &packed[0], static_cast<int>(plain.size()),
                                        static_cast<int>(packed.size()));
  // LZ4_compress_default returns 0 when it fails, and the result is then an empty string.
  packed.resize(size > 0 ? static_cast<size_t>(size) : 0);
  return packed;
}

std::unique_ptr<VantrelMessage> ServerMessage(int classification, model::MessageBody* body) {
  auto message = std::make_unique<VantrelMessage>(true);
  auto* header = new model::MessageHeader();
  header->set_apptype(101);
  header->set_messageclassification(classification);
  header->set_messageid(1700000000123);
  header->set_sendingtime(1700000000123);
  header->set_senderid("gateway_4242");
  header->set_traceid("data-50123");
  // The header and body are passed by raw pointer.
  message->set_message_header(header);
  message->set_message_body(body);
  return message;
}

std::string Frame(VantrelMessage& message) {
  // The length is set before encoding because the returned string holds exactly message_length()
  // bytes of the encoded frame.
  message.set_message_length(message.length());
  char* frame = nullptr;
  const int ret = message.Encode(frame);
  // The buffer is wrapped before ret is checked, so it is released on the failure path as well.
  std::unique_ptr<char[]> owned(frame);
  if (ret != 0) return std::string();
  return std::string(frame, static_cast<size_t>(message.message_length()));
}

}  // namespace kvr_fuzz
