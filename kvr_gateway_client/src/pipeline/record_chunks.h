#ifndef KVR_PIPELINE_RECORD_CHUNKS_H
#define KVR_PIPELINE_RECORD_CHUNKS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/mutex.h"

namespace com::zarq::kvr::gateway {

class RecordChunks;

// A block of memory that one producing thread of the road writes records into, front to back,
// and that goes back whole once every record in it is done: a record costs neither an
// allocation nor a free of its own, and its memory is never freed one record at a time on
// another thread.
class RecordChunk {
 public:
  RecordChunk(const RecordChunk&) = delete;
  RecordChunk& operator=(const RecordChunk&) = delete;

  // Done with `n` of this chunk's records (any thread); the last one gives the chunk back.
  void Release(int64_t n);

 private:
  friend class RecordChunks;
  friend class ChunkWriter;
  RecordChunk(RecordChunks* pool, size_t size);

  RecordChunks* const pool_;
  const size_t size_;   // bytes mapped, this header included
  size_t used_;         // written by the producer only
  int64_t issued_ = 0;  // records written, by the producer only
  // kOpen less the records released, while the producer still writes; the records not released
  // yet once it has let go of the chunk.
  alignas(64) std::atomic<int64_t> outstanding_;
};

// The chunks of one road: those in use, and a few emptied ones kept for reuse. Chunks are
// mapped from the system and unmapped when not kept, so what a burst took goes back to the
// system as soon as its records are done.
//
// Threads: the producing threads take chunks, any thread lets go of a record; kept_ is guarded by
// mutex_, which no caller holds while it waits for anything.
class RecordChunks {
 public:
  // Every chunk's size, but those of records larger than one.
  static constexpr size_t kChunkBytes = 256 << 10;
  // Emptied chunks kept for reuse at most; more are unmapped.
  static constexpr size_t kKeptChunks = 8;

  RecordChunks() = default;
  // Unmaps the kept chunks. Every chunk must be back by then (asserted).
  ~RecordChunks();
  RecordChunks(const RecordChunks&) = delete;
  RecordChunks& operator=(const RecordChunks&) = delete;

  // A chunk with room for at least `bytes`, or null when the system has no memory for it.
  RecordChunk* Get(size_t bytes);
  // Takes back a chunk whose records are all done (any thread): kept for reuse or unmapped.
  void Put(RecordChunk* chunk);
  // Unmaps the chunks kept for reuse.
  void FreeKept();

  // Bytes mapped for chunks, in use or kept: what the road holds for the records it carries.
  size_t mapped_bytes() const { return mapped_.load(std::memory_order_relaxed); }

 private:
  void Unmap(RecordChunk* chunk);

  platform::Mutex mutex_;
  std::vector<RecordChunk*> kept_;
  std::atomic<size_t> mapped_{0};
};

// One producing thread's chunk being written. Begin and End bracket the records of one run (a
// frame, or the records of one stream), and Retire, from any thread, waits for the run in
// progress to end.
class ChunkWriter {
 public:
  explicit ChunkWriter(RecordChunks& chunks) : chunks_(chunks) {}
  ~ChunkWriter() { Retire(); }
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  void Begin();
  // Room for one record of `bytes` (8-byte aligned) and the chunk that counts it, or null when
  // there is no memory for it. Between Begin and End only.
  void* Append(size_t bytes, RecordChunk** chunk);
  void End();

  // Lets go of the chunk being written: it goes back once its records are done.
  void Retire();

 private:
  // The chunk's records are counted whole: it goes back once they are done.
  void LetGo(RecordChunk* chunk);

  RecordChunks& chunks_;
  // On a line of its own: the producer exchanges it for every run, and the lines of the chunk
  // pool beside it are written by the threads giving chunks back.
  alignas(64) std::atomic<RecordChunk*> current_{nullptr};
  RecordChunk* held_ = nullptr;  // between Begin and End
};

}  // namespace com::zarq::kvr::gateway

#endif
