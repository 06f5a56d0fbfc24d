/*
 * Hands out memory for records in large mmap'd chunks and counts each chunk's live records, so
 * that the last release returns the chunk. A chunk's outstanding_ starts at kOpen while its
 * producer writes. Each released record subtracts one, and when the producer lets go it subtracts
 * kOpen less the records it issued, so the count reaches zero exactly when the last issued record
 * is gone, whichever of the two happens last. RecordChunks keeps up to kKeptChunks emptied chunks
 * of the standard size under mutex_ and unmaps the rest. ChunkWriter lends its chunk to a run
 * through current_, and kLent makes Retire wait until that run ends.
 */
#include "pipeline/record_chunks.h"
#include "platform/mutex.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cassert>
#include <new>
#include <thread>

namespace com::zarq::kvr::gateway {

namespace {

constexpr size_t kPageBytes = 4096;
constexpr size_t kAlign = 8;
// Records the producer has not counted yet, while it writes the chunk.
constexpr int64_t kOpen = int64_t{1} << 62;

constexpr size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

constexpr size_t kChunkHeaderBytes = round_up(sizeof(RecordChunk), 64);

// Under AddressSanitizer, what no record holds is out of bounds: a record read after it was let
// go of, or beyond its end, is reported.
void mark_unused(RecordChunk* chunk, size_t size) {
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(chunk) + kChunkHeaderBytes,
                            size - kChunkHeaderBytes);
}

// Marks the writer's chunk as lent to the run in progress.
RecordChunk* const kLent = reinterpret_cast<RecordChunk*>(uintptr_t{1});

}  // namespace

RecordChunk::RecordChunk(RecordChunks* pool, size_t size)
    : pool_(pool), size_(size), used_(kChunkHeaderBytes), outstanding_(kOpen) {}

void RecordChunk::Release(int64_t n) {
  // fetch_sub returns the old value, so equal to n means this release brought the count to zero;
  // while the producer still writes, kOpen keeps the count far above any n.
  if (outstanding_.fetch_sub(n, std::memory_order_acq_rel) == n) pool_->Put(this);
}

RecordChunks::~RecordChunks() {
  FreeKept();
  // A chunk still out would come back to a pool that is gone.
  assert(mapped_bytes() == 0);
}

RecordChunk* RecordChunks::Get(size_t bytes) {
  const size_t needed = kChunkHeaderBytes + bytes;
  // Only a request that fits a standard chunk can reuse a kept one.
  if (needed <= kChunkBytes) {
    std::lock_guard<platform::Mutex> lock(mutex_);
    if (!kept_.empty()) {
      RecordChunk* chunk = kept_.back();
      kept_.pop_back();
      // A kept chunk still holds the counts of its last use, so it is reset as if new.
      chunk->used_ = kChunkHeaderBytes;
      chunk->issued_ = 0;
      chunk->outstanding_.store(kOpen, std::memory_order_relaxed);
      return chunk;
    }
  }
  // A record larger than a chunk gets one of its own.
  const size_t size = needed <= kChunkBytes ? kChunkBytes : round_up(needed, kPageBytes);
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  mapped_.fetch_add(size, std::memory_order_relaxed);
  auto* chunk = new (memory) RecordChunk(this, size);
  mark_unused(chunk, size);
  return chunk;
}

void RecordChunks::Put(RecordChunk* chunk) {
  // Only standard-size chunks are kept, and only while fewer than kKeptChunks are; an oversize
  // chunk is always unmapped.
  if (chunk->size_ == kChunkBytes) {
    std::lock_guard<platform::Mutex> lock(mutex_);
    if (kept_.size() < kKeptChunks) {
      mark_unused(chunk, chunk->size_);
      kept_.push_back(chunk);
      return;
    }
  }
  Unmap(chunk);
}

void RecordChunks::FreeKept() {
  std::vector<RecordChunk*> kept;
  {
    std::lock_guard<platform::Mutex> lock(mutex_);
    kept.swap(kept_);
  }
  for (RecordChunk* chunk : kept) Unmap(chunk);
}

void RecordChunks::Unmap(RecordChunk* chunk) {
  const size_t size = chunk->size_;
  ASAN_UNPOISON_MEMORY_REGION(chunk, size);
  chunk->~RecordChunk();
  munmap(chunk, size);
  mapped_.fetch_sub(size, std::memory_order_relaxed);
}

// The exchange takes the chunk and leaves kLent behind, so a Retire that sees kLent waits instead
// of taking the chunk in the middle of a run.
void ChunkWriter::Begin() { held_ = current_.exchange(kLent, std::memory_order_acquire); }

void* ChunkWriter::Append(size_t bytes, RecordChunk** chunk) {
  bytes = round_up(bytes, kAlign);
  // When there is no chunk or it lacks room, the old chunk is let go of with only the records it
  // issued counted.
  if (held_ == nullptr || held_->size_ - held_->used_ < bytes) {
    if (held_ != nullptr) LetGo(held_);
    held_ = chunks_.Get(bytes);
    if (held_ == nullptr) return nullptr;
  }
  void* at = reinterpret_cast<char*>(held_) + held_->used_;
  ASAN_UNPOISON_MEMORY_REGION(at, bytes);
  held_->used_ += bytes;
  ++held_->issued_;
  *chunk = held_;
  return at;
}

void ChunkWriter::End() {
  // Storing the chunk back ends the lend; the release order pairs with the acquire loads in
  // Retire.
  current_.store(held_, std::memory_order_release);
  held_ = nullptr;
}

void ChunkWriter::Retire() {
  RecordChunk* chunk = current_.load(std::memory_order_acquire);
  for (;;) {
    if (chunk == kLent) {
      std::this_thread::yield();
      chunk = current_.load(std::memory_order_acquire);
    } else if (current_.compare_exchange_weak(chunk, nullptr, std::memory_order_acq_rel)) {
      break;
    }
  }
  if (chunk != nullptr) LetGo(chunk);
}

void ChunkWriter::LetGo(RecordChunk* chunk) {
  // For example, with 5 records issued, outstanding_ is kOpen less those released; subtracting
  // kOpen - 5 leaves 5 less those released, so an old value equal to `unused` means all 5 are gone
  // and the chunk goes back now.
  const int64_t unused = kOpen - chunk->issued_;
  if (chunk->outstanding_.fetch_sub(unused, std::memory_order_acq_rel) == unused) {
    chunks_.Put(chunk);
  }
}

}  // namespace com::zarq::kvr::gateway
