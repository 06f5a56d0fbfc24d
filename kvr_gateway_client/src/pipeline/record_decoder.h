#ifndef KVR_PIPELINE_RECORD_DECODER_H
#define KVR_PIPELINE_RECORD_DECODER_H

#include <google/protobuf/arena.h>

#include <cstdint>
#include <memory>
#include <string>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"

namespace com::zarq::kvr::gateway {

class RawRecord;
class RecordChunk;
class VantrelMessage;

// A worker's side of the raw records it delivers: it parses each into the worker's own message,
// reused from one record to the next (the body on an arena emptied for each record, the header
// parsed again only when its bytes change), or into a message of the caller's own for a record
// the host may keep; and it lets go of the records' chunks in batches. One per worker thread,
// which alone uses and destroys it.
class RecordDecoder {
 public:
  RecordDecoder();
  // Lets go of what it still holds.
  ~RecordDecoder();
  RecordDecoder(const RecordDecoder&) = delete;
  RecordDecoder& operator=(const RecordDecoder&) = delete;

  // Parses `record` into this decoder's message, valid until the next call, and is done with
  // the record. False when it does not parse, logged as the receive thread or the decompress
  // stage logs what does not decode.
  bool Decode(RawRecord* record);
  const vantrel::model::MessageHeader* header() const { return &header_; }
  const vantrel::model::MessageBody* body() const { return body_; }

  // As Decode, into a new message that the caller owns; null when it does not parse.
  VantrelMessage* DecodeOwned(RawRecord* record);

  // Lets go of the chunks of the records decoded since the last flush.
  void Flush();

 private:
  enum class Result { kParsed, kUndecodable, kNoMemory };

  // The header of `record` into header_: parsed unless it has the bytes of the last one.
  bool ParseHeader(const RawRecord& record);
  // The body of `record` into `body`.
  bool ParseBody(const RawRecord& record, vantrel::model::MessageBody* body);
  // The error line of a record that did not parse.
  static void Report(const RawRecord& record, Result result);
  // Done with `record`: its chunk is let go of at the next flush, or before, once the records
  // decoded come from another chunk.
  void Done(RawRecord* record);

  vantrel::model::MessageHeader header_;
  std::string header_bytes_;  // what header_ was parsed from, when header_parsed_
  bool header_parsed_ = false;
  // The arena's first block, kept when the arena is emptied; declared before the arena.
  std::unique_ptr<char[]> block_;
  std::unique_ptr<google::protobuf::Arena> arena_;
  vantrel::model::MessageBody* body_ = nullptr;
  RecordChunk* releasing_ = nullptr;
  int64_t releases_ = 0;
};

}  // namespace com::zarq::kvr::gateway

#endif
