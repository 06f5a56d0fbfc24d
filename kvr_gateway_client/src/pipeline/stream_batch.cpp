#include "pipeline/stream_batch.h"

#include <algorithm>

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

namespace {

// Emptied batches kept for reuse; more are freed.
constexpr size_t kKeptBatches = 8;
constexpr size_t kSmallestBlock = 64 << 10;
// Blocks a batch grows beyond its first one (a stream larger than the batch was made for).
constexpr size_t kLaterBlock = 1 << 20;

}  // namespace

StreamBatch::StreamBatch(size_t block_bytes)
    : block_bytes_(std::max(block_bytes, kSmallestBlock)),
      block_(new char[block_bytes_]) {
  google::protobuf::ArenaOptions options;
  options.initial_block = block_.get();
  options.initial_block_size = block_bytes_;
  options.start_block_size = kLaterBlock;
  options.max_block_size = kLaterBlock;
  arena_.reset(new google::protobuf::Arena(options));
}

// The arena goes before the block it was given.
StreamBatch::~StreamBatch() { arena_.reset(); }

void StreamBatch::Unref() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  arena_->Reset();  // frees what grew beyond the first block, keeps the first block
  refs_.store(1, std::memory_order_relaxed);
  owner_->Put(this);
}

std::shared_ptr<StreamBatches> StreamBatches::Create() {
  return std::shared_ptr<StreamBatches>(new StreamBatches());
}

StreamBatch* StreamBatches::Get(size_t bytes) {
  std::unique_ptr<StreamBatch> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!free_.empty() && batch == nullptr) {
      batch = std::move(free_.back());
      free_.pop_back();
      if (batch->block_bytes_ < bytes) batch.reset();
    }
  }
  // A new batch is made a little larger than asked, so that streams of about this size reuse
  // it.
  if (batch == nullptr) batch.reset(new StreamBatch(bytes + bytes / 4));
  batch->owner_ = shared_from_this();
  return batch.release();
}

void StreamBatches::Put(StreamBatch* batch) {
  std::unique_ptr<StreamBatch> owned(batch);
  // A batch in use keeps its batches alive; a kept one does not, or they would keep each
  // other. Letting go of it may end this object: nothing here is touched after that.
  std::shared_ptr<StreamBatches> owner = std::move(owned->owner_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() < kKeptBatches) free_.push_back(std::move(owned));
  }
  owned.reset();
  owner.reset();
}

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
