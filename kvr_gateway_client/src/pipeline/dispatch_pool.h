#ifndef KVR_GATEWAY_PIPELINE_DISPATCH_POOL_H
#define KVR_GATEWAY_PIPELINE_DISPATCH_POOL_H

#include "pipeline/pipeline_stage.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

// The dispatch stage: its thread hands every queued message to the owner's
// DispatchVantrelMessage, which sends it to a response queue or the worker pool.
class DispatchPool : public PipelineStage {
 public:
  DispatchPool();
  ~DispatchPool() override;

  static void* WorkFunc(void* arg);

 protected:
  void HandleMessage(VantrelMessage*& message) override;
  IdlePause Pause() const override;
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
