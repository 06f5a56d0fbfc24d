#include "pipeline/dispatch_pool.h"

#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "pipeline/message_pipeline.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

namespace {

StageTraffic g_dispatch_traffic;

}  // namespace

DispatchPool::DispatchPool()
    : PipelineStage("dispatch", "dispatch", 10000, g_dispatch_traffic, &DispatchPool::WorkFunc) {}

DispatchPool::~DispatchPool() { Close(); }

void* DispatchPool::WorkFunc(void* arg) { return RunThread(arg, "dispatch"); }

IdlePause DispatchPool::Pause() const { return IdlePause::WhileSleepTimeSet(); }

void DispatchPool::HandleMessage(VantrelMessage*& message) {
  if (client_ != nullptr) {
    client_->DispatchVantrelMessage(message);
  } else {
    delete message;  // a stage without an owner has nowhere to send it
  }
  message = nullptr;
}

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
