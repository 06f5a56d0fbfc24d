#ifndef KVR_GATEWAY_PIPELINE_DECOMPRESS_POOL_H
#define KVR_GATEWAY_PIPELINE_DECOMPRESS_POOL_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "MarketData.pb.h"
#include "pipeline/pipeline_stage.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

// The decompress stage: expands LZ4-compressed market-data streams. A compressed push stream
// becomes one market-data message per record; a compressed playback payload or query response
// becomes one message of the same type carrying the expanded list. Everything else, and every
// result, goes on to the dispatch stage through the owner's PublishMessage.
class Decompress_pool : public PipelineStage {
 public:
  Decompress_pool();
  ~Decompress_pool() override;

  // Counts the message as in flight until the stage has handed it on.
  int SaveMessage(VantrelMessage* message) override;
  // True when no message is queued here or being handed on: only then may the receive thread
  // feed the dispatch stage directly without overtaking or racing this stage.
  bool drained() const { return in_flight_.load(std::memory_order_acquire) == 0; }

  static void* WorkFunc(void* arg);

  bool NeedDecompressed(VantrelMessage*& message);
  // Expands or passes on one message; always consumes it.
  void DecompressMessage(VantrelMessage*& message, MessagePipeline*& client);
  // Expands `stream` into a new `list` (replacing what it held). On failure `list` is null and
  // the carrying `message` is deleted and set to null.
  void GetOriginalMarketDataList(const vantrel::model::MarketDataStream& stream,
                                 vantrel::model::MarketDataList*& list, VantrelMessage*& message);

 protected:
  void HandleMessage(VantrelMessage*& message) override;
  IdlePause Pause() const override;
  // Frees the expanded messages that the workers have sent back to this thread.
  void EveryPass() override;

 private:
  std::atomic<uint64_t> in_flight_{0};
  // Reused by the stage's thread for every expansion, so a stream costs no buffer allocation.
  std::vector<char> buffer_;
  std::vector<vantrel::model::MarketData*> records_;
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
