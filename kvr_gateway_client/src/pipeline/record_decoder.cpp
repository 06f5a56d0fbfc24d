/*
 * Turns RawRecords back into protobuf messages on a worker thread and lets go of their chunks in
 * batches. Decode parses into a MessageBody on an arena that is reset for each record and whose
 * first block, block_, outlives the resets; DecodeOwned builds a VantrelMessage on the heap for
 * the caller to keep. Both reuse header_ when a record's header bytes match the last ones parsed,
 * log failures through Report, and pass the record to Done. Done counts releases for one chunk
 * until a record from another chunk arrives or Flush is called.
 */
#include "pipeline/record_decoder.h"

#include <cstring>
#include <new>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/vantrel_message.h"
#include "pipeline/raw_record.h"
#include "pipeline/record_chunks.h"
#include "pipeline/road_texts.h"
#include "process/log/out_of_memory.h"
#include "wire/frame_parts.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;

namespace {

// Enough for a record of a few hundred bytes; larger ones add blocks for the time they live.
constexpr size_t kArenaBlock = 16 << 10;

}  // namespace

RecordDecoder::RecordDecoder() : block_(new char[kArenaBlock]) {
  google::protobuf::ArenaOptions options;
  options.initial_block = block_.get();
  options.initial_block_size = kArenaBlock;
  options.start_block_size = kArenaBlock;
  // Blocks after the first start at 16 KiB and grow to at most 1 MiB each.
  options.max_block_size = 64 * kArenaBlock;
  arena_.reset(new google::protobuf::Arena(options));
}

RecordDecoder::~RecordDecoder() {
  // Records decoded but not yet released would otherwise keep their chunk from going back.
  Flush();
  arena_.reset();  // before the block it was given
}

bool RecordDecoder::ParseHeader(const RawRecord& record) {
  const size_t length = record.header_bytes_length();
  // Header bytes equal to those of the last successful parse skip the parse; a failed parse clears
  // header_parsed_, so the next record is parsed again.
  if (header_parsed_ && header_bytes_.size() == length &&
      std::memcmp(header_bytes_.data(), record.header_bytes(), length) == 0) {
    return true;
  }
  header_parsed_ =
      parse_frame_header(record.header_bytes(), static_cast<int>(length), &header_) == KVR_SUCCESS;
  if (header_parsed_) header_bytes_.assign(record.header_bytes(), length);
  return header_parsed_;
}

bool RecordDecoder::ParseBody(const RawRecord& record, model::MessageBody* body) {
  if (record.kind() == RawRecord::Kind::kFrame) {
    return parse_frame_body(record.payload(), static_cast<int>(record.payload_length()), body) ==
           KVR_SUCCESS;
  }
  // A stream record carries only one MarketData, so the body is built around it with the stream's
  // interaction id.
  body->set_type(model::PUSH_MARKET_DATA);
  body->set_interactionid(record.interaction_id());
  return body->mutable_pushmarketdata()->ParseFromArray(record.payload(),
                                                        static_cast<int>(record.payload_length()));
}

bool RecordDecoder::Decode(RawRecord* record) {
  // The last record's body goes with the arena.
  body_ = nullptr;
  // The reset frees the previous body, which is why body_ is cleared first; after a failed parse
  // body() stays null.
  arena_->Reset();
  Result result = Result::kUndecodable;
  try {
    auto* body = google::protobuf::Arena::CreateMessage<model::MessageBody>(arena_.get());
    if (ParseHeader(*record) && ParseBody(*record, body)) {
      body_ = body;
      result = Result::kParsed;
    }
  } catch (const std::bad_alloc&) {
    result = Result::kNoMemory;
  }
  // Report reads the record's kind, so it runs before Done hands the record over for release.
  Report(*record, result);
  Done(record);
  return result == Result::kParsed;
}

VantrelMessage* RecordDecoder::DecodeOwned(RawRecord* record) {
  std::unique_ptr<VantrelMessage> message;
  Result result = Result::kUndecodable;
  try {
    if (ParseHeader(*record)) {
      message.reset(new VantrelMessage(true));
      message->set_message_header(new model::MessageHeader(header_));
      message->set_message_body(new model::MessageBody());
      message->set_message_length(record->message_length());
      if (ParseBody(*record, message->body())) result = Result::kParsed;
    }
  } catch (const std::bad_alloc&) {
    result = Result::kNoMemory;
  }
  // On a failed or partial parse the message is dropped, so the caller gets null rather than a
  // half-filled message.
  if (result != Result::kParsed) message.reset();
  Report(*record, result);
  Done(record);
  return message.release();
}

void RecordDecoder::Report(const RawRecord& record, Result result) {
  if (result == Result::kNoMemory) {
    KVR_LOG_OUT_OF_MEMORY();
  } else if (result == Result::kUndecodable) {
    error_print(record.kind() == RawRecord::Kind::kFrame ? kUndecodableFrame : kUndecodableStream);
  }
}

void RecordDecoder::Done(RawRecord* record) {
  RecordChunk* chunk = record->chunk();
  // For example, records from chunks A, A and B release 2 records of A when B arrives, and
  // counting starts again at 1 for B.
  if (chunk != releasing_) {
    Flush();
    releasing_ = chunk;
  }
  ++releases_;
}

void RecordDecoder::Flush() {
  // One Release with the whole count replaces one atomic update per record.
  if (releasing_ != nullptr) releasing_->Release(releases_);
  releasing_ = nullptr;
  releases_ = 0;
}

}  // namespace com::zarq::kvr::gateway
