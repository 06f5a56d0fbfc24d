#ifndef KVR_PIPELINE_RAW_RECORD_H
#define KVR_PIPELINE_RAW_RECORD_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <typeinfo>

#include "kvr_gateway/vantrel_message.h"

namespace com::zarq::kvr::gateway {

class ChunkWriter;
class RecordChunk;
struct RecordRoute;

// A pushed record on its way to the worker that delivers it, still as the bytes it came in:
// the header and body of its frame, or a header and one record of an expanded stream. The
// worker parses it; until then it costs its bytes and this small object, both in a chunk of
// the producing thread (see RecordChunks). Routing reads only what the producer read off the
// bytes. It has neither header nor body of its own; deleting it only lets go of its place in
// its chunk, once it is destroyed (the chunk's pointer lies just before it, outside it, as the
// chunk may go the moment the record lets go of it).
class RawRecord : public VantrelMessage {
 public:
  enum class Kind : uint8_t {
    kFrame,         // the payload is the frame's MessageBody
    kStreamRecord,  // the payload is one MarketData of a stream
  };

  // Writes a record into `writer`'s chunk (between its Begin and End): `header` and `payload`
  // are copied, `route` is kept as the worker pool routes by it, `message_length` is the frame
  // length the record counts as. Null when there is no memory for it.
  static RawRecord* Make(ChunkWriter& writer, Kind kind, const char* header, size_t header_length,
                         const char* payload, size_t payload_length, const RecordRoute& route,
                         int64_t interaction_id, int message_length);

  // `message` as a raw record, or null when it is another message.
  static RawRecord* Of(VantrelMessage* message) {
    return typeid(*message) == typeid(RawRecord) ? static_cast<RawRecord*>(message) : nullptr;
  }
  static const RawRecord* Of(const VantrelMessage& message) {
    return typeid(message) == typeid(RawRecord) ? static_cast<const RawRecord*>(&message) : nullptr;
  }

  // Its memory is its chunk's.
  static void* operator new(size_t, void* at) noexcept { return at; }
  static void operator delete(void* record) noexcept;
  static void operator delete(void*, void*) noexcept {}

  Kind kind() const { return kind_; }
  const char* header_bytes() const { return reinterpret_cast<const char*>(this + 1); }
  size_t header_bytes_length() const { return header_bytes_length_; }
  const char* payload() const { return header_bytes() + header_bytes_length_; }
  size_t payload_length() const { return payload_length_; }
  // The interaction id of the stream a record came in (a frame's is in its body).
  int64_t interaction_id() const { return interaction_id_; }

  // The worker that routing gives the record among `workers`.
  size_t WorkerOf(size_t workers) const {
    return channel_ >= 1 ? static_cast<size_t>(static_cast<uint64_t>(channel_) % workers)
                         : static_cast<size_t>(id_hash_ % workers);
  }

  // The chunk holding the record, for a caller that lets go of many records at once: a record it
  // has let go of that way is never to be deleted or touched again.
  RecordChunk* chunk() const { return *(reinterpret_cast<RecordChunk* const*>(this) - 1); }

 private:
  RawRecord(Kind kind, size_t header_length, size_t payload_length, const RecordRoute& route,
            int64_t interaction_id, int message_length);

  uint32_t header_bytes_length_;
  uint32_t payload_length_;
  int64_t interaction_id_;
  int64_t channel_;
  uint64_t id_hash_;
  Kind kind_;
};

}  // namespace com::zarq::kvr::gateway

#endif
