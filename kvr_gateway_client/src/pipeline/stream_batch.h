#ifndef KVR_GATEWAY_PIPELINE_STREAM_BATCH_H
#define KVR_GATEWAY_PIPELINE_STREAM_BATCH_H

#include <google/protobuf/arena.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

class StreamBatches;

// The records of one expanded stream, parsed into one arena that lives until the last message
// carrying one of them lets go: a stream of a hundred records costs no allocation at all once
// batches are reused, where the heap would take several allocations and frees per record.
class StreamBatch {
 public:
  ~StreamBatch();
  StreamBatch(const StreamBatch&) = delete;
  StreamBatch& operator=(const StreamBatch&) = delete;

  google::protobuf::Arena& arena() { return *arena_; }
  // Adds `n` references, one for each message that will carry a record.
  void Ref(int n) { refs_.fetch_add(n, std::memory_order_relaxed); }
  // Drops one reference; the last one empties the batch and hands it back to its batches.
  void Unref();

 private:
  friend class StreamBatches;
  explicit StreamBatch(size_t block_bytes);

  std::shared_ptr<StreamBatches> owner_;  // set while the batch is in use
  size_t block_bytes_;
  std::unique_ptr<char[]> block_;  // the arena's first block, kept when the arena is emptied
  std::unique_ptr<google::protobuf::Arena> arena_;
  std::atomic<int> refs_{1};
};

// The batches of one decompress stage: those in use, and a few emptied ones kept for reuse.
class StreamBatches : public std::enable_shared_from_this<StreamBatches> {
 public:
  static std::shared_ptr<StreamBatches> Create();

  // A batch with one reference whose arena's first block holds at least `bytes`.
  StreamBatch* Get(size_t bytes);

 private:
  friend class StreamBatch;
  StreamBatches() = default;
  // Takes back an emptied batch (from any thread), keeping a few.
  void Put(StreamBatch* batch);

  std::mutex mutex_;
  std::vector<std::unique_ptr<StreamBatch>> free_;
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
