#ifndef KVR_PIPELINE_DECOMPRESS_POOL_H
#define KVR_PIPELINE_DECOMPRESS_POOL_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "EMessageType.pb.h"
#include "MarketData.pb.h"
#include "pipeline/message_return.h"
#include "pipeline/pipeline_stage.h"
#include "pipeline/record_chunks.h"
#include "pipeline/record_route.h"

namespace com::zarq::kvr::gateway {

class RoadMessage;

// The decompress stage: expands LZ4-compressed market-data streams. A compressed push stream
// becomes one record per entry of its list, each passed on as its bytes (a RawRecord, in a chunk
// of `chunks`) for the worker that delivers it to parse; a compressed playback payload or query
// response becomes one message of the same type carrying the expanded list. Everything else,
// and every result, goes on to the next stage.
//
// Threads: as PipelineStage; the workers give the messages it made back through
// message_return().
class Decompress_pool : public PipelineStage {
 public:
  explicit Decompress_pool(RecordChunks& chunks);
  ~Decompress_pool() override;

  // The stage every message goes on to; set once, before the stage starts.
  void SetNext(PipelineStage* next) { next_ = next; }

  // Count the messages as in flight until the stage has handed them on. One producer at a
  // time.
  int SaveMessage(VantrelMessage* message) override;
  void SaveMessages(VantrelMessage* const* messages, size_t n) override;
  // True when no message is queued here or being handed on: only then may the producer feed
  // the next stage directly without overtaking or racing this stage.
  bool drained() const;

  static void* WorkFunc(void* arg);

  bool NeedDecompressed(VantrelMessage*& message);
  // Expands or passes on one message, handing the result on before it returns; always
  // consumes it.
  void DecompressMessage(VantrelMessage*& message);
  // Expands `stream` into a new `list` (replacing what it held). On failure `list` is null and
  // the carrying `message` is deleted and set to null.
  void GetOriginalMarketDataList(const vantrel::model::MarketDataStream& stream,
                                 vantrel::model::MarketDataList*& list, VantrelMessage*& message);

  // Where the workers give back the messages this stage made.
  MessageReturn& message_return() { return home_; }
  const MessageReturn& message_return() const { return home_; }

 protected:
  void HandleMessage(VantrelMessage*& message) override;
  IdlePause Pause() const override;
  // With nothing to expand, frees what the workers gave back.
  void Idle() override;
  // Hands on what the stage's thread made since the last flush.
  void Flush() override;
  // Nothing is in flight any more; frees what the stage keeps for its next messages (messages
  // given back, its expansion buffer) and lets go of the chunk it writes.
  void Closed() override;

 private:
  // A message for the stage's output: one given back by a worker, or a new one. It carries a
  // copy of `source`'s header, whose serialized size the caller gives as `header_length`, and a
  // body of `type` with the source's interaction id.
  RoadMessage* Derive(const VantrelMessage& source, int header_length,
                      vantrel::model::EMessageType type);
  // Expands or passes on one message into out_; always consumes it.
  void Expand(VantrelMessage*& message);
  // Passes out_ on to the next stage together and counts the inputs it came from as handed on.
  void HandOn();
  // A compressed push stream becomes one record per entry of its list; consumes the stream
  // message.
  void SplitStream(VantrelMessage*& message);
  // A list the stage cannot take apart by its bytes is parsed here, whole: one market-data
  // message per record, or none and the failure's lines when it does not parse.
  void SplitParsed(VantrelMessage*& message, int length, int header_length);
  // One record whose route cannot be read off its bytes (or that finds no memory in a chunk)
  // is parsed here, into a message of its own; one that does not parse is logged and dropped.
  void ParseRecord(const VantrelMessage& stream_message, int header_length, RecordSpan record,
                   int message_length);
  // Decodes `stream`'s LZ4 block into buffer_. On failure logs why, deletes the carrying
  // `message` and sets it to null.
  bool Inflate(const vantrel::model::MarketDataStream& stream, VantrelMessage*& message);
  // Gives back a buffer that one large stream grew.
  void KeepBufferSmall();

  PipelineStage* next_ = nullptr;
  ChunkWriter writer_;
  MessageReturn home_;
  // Messages saved (written by the producer only) and handed on (by the stage's thread only).
  uint64_t saved_ = 0;
  alignas(64) std::atomic<uint64_t> handed_on_{0};
  // Saved messages taken by the stage's thread whose results wait in out_.
  uint64_t taken_ = 0;
  // Reused by the stage's thread for every expansion, so a stream costs no buffer allocation.
  std::vector<char> buffer_;
  // The records of the last list expanded, and the serialized header they carry.
  std::vector<RecordSpan> records_;
  std::string header_bytes_;
  // What the stage made and has not handed on yet: a busy stage hands on a few dozen messages
  // at a time, so that the next stage is told once for all of them.
  std::vector<VantrelMessage*> out_;
};

}  // namespace com::zarq::kvr::gateway

#endif
