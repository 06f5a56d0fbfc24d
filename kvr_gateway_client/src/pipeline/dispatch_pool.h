#ifndef KVR_PIPELINE_DISPATCH_POOL_H
#define KVR_PIPELINE_DISPATCH_POOL_H

#include <atomic>
#include <cstdint>

#include "pipeline/pipeline_stage.h"

namespace com::zarq::kvr::gateway {

struct ResponseQueues;
class WorkThreadPool;

// The dispatch stage: routes every message by its body type. Heartbeats and login answers are
// dropped, the answers a request waits for go to the response queues, everything else to the
// worker pool.
//
// Threads: as PipelineStage; DispatchVantrelMessage only while the stage's thread does not run.
class DispatchPool : public PipelineStage {
 public:
  DispatchPool();
  ~DispatchPool() override;

  // Where messages go; set once, before the stage starts.
  void Connect(WorkThreadPool* workers, ResponseQueues* responses);

  static void* WorkFunc(void* arg);

  // Routes one message; always consumes it.
  void DispatchVantrelMessage(VantrelMessage* message);
  // The last link whose end the stage has routed: every answer read off it, and off the links
  // before it, is in its response queue.
  uint64_t routed_link() const { return routed_link_.load(std::memory_order_acquire); }

 protected:
  void HandleMessage(VantrelMessage*& message) override;
  IdlePause Pause() const override;
  // Hands the messages held back for the workers on.
  void Flush() override;

 private:
  // The rule itself; on the stage's thread, messages for the workers are held back until the
  // next Flush.
  void Route(VantrelMessage* message, bool batched);
  void ToWorkers(VantrelMessage* message, bool batched);

  WorkThreadPool* workers_ = nullptr;
  ResponseQueues* responses_ = nullptr;
  std::atomic<uint64_t> routed_link_{0};
};

}  // namespace com::zarq::kvr::gateway

#endif
