/*
 * Builds RawRecords inside chunk memory from a ChunkWriter and gives that memory back. Make asks
 * for one block that holds the chunk pointer, then the record, then its header and payload bytes.
 * It places the record there with placement new and copies the bytes right after the record. The
 * class's operator delete frees no memory: it releases one record of the chunk it finds through
 * the pointer just before the record.
 */
#include "pipeline/raw_record.h"

#include <cstring>

#include "pipeline/fnv1a.h"
#include "pipeline/record_chunks.h"
#include "pipeline/record_route.h"

namespace com::zarq::kvr::gateway {

RawRecord* RawRecord::Make(ChunkWriter& writer, Kind kind, const char* header, size_t header_length,
                           const char* payload, size_t payload_length, const RecordRoute& route,
                           int64_t interaction_id, int message_length) {
  // The chunk's pointer, then the record and its bytes.
  RecordChunk* chunk = nullptr;
  void* at = writer.Append(
      sizeof(RecordChunk*) + sizeof(RawRecord) + header_length + payload_length, &chunk);
  // When Append fails, nothing was issued in any chunk, so there is nothing to release.
  if (at == nullptr) return nullptr;
  *static_cast<RecordChunk**>(at) = chunk;
  auto* record = new (static_cast<RecordChunk**>(at) + 1)
      RawRecord(kind, header_length, payload_length, route, interaction_id, message_length);
  // The header starts right past the object, where header_bytes() reads it, and the payload
  // follows with no gap.
  char* bytes = reinterpret_cast<char*>(record + 1);
  std::memcpy(bytes, header, header_length);
  std::memcpy(bytes + header_length, payload, payload_length);
  return record;
}

RawRecord::RawRecord(Kind kind, size_t header_length, size_t payload_length,
                     const RecordRoute& route, int64_t interaction_id, int message_length)
    : VantrelMessage(true),
      header_bytes_length_(static_cast<uint32_t>(header_length)),
      payload_length_(static_cast<uint32_t>(payload_length)),
      interaction_id_(interaction_id),
      channel_(route.channel),
      id_hash_(fnv1a_64(route.id, route.id_length)),
      kind_(kind) {
  set_message_length(message_length);
}

void RawRecord::operator delete(void* record) noexcept {
  // Read before the release: the chunk may go with it.
  RecordChunk* chunk = *(static_cast<RecordChunk**>(record) - 1);
  chunk->Release(1);
}

}  // namespace com::zarq::kvr::gateway
