#include "client/client_core.h"

#include <chrono>

#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/vantrel_message.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {
namespace detail {

ClientCore::ClientCore(KvrGatewayClient* owner, bool use_ssl)
    : ssl(use_ssl), handle(&default_handle), session_relay(owner), worker_relay(owner) {
  pipeline.subscribe_queue().set_name("subscribe response queue");
  pipeline.playback_queue().set_name("playback response queue");
  pipeline.query_queue().set_name("mdquery response queue");
  session_relay.set_target(&default_handle);
  worker_relay.set_target(&default_handle);
  session.reset(new NetWrapper(use_ssl));
  session->SetClient(owner);
  session->SetHandle(&session_relay);
}

ClientCore::~ClientCore() {
  // The session's threads use the pipeline and the saved frames: they end first.
  session.reset();
  subscribe_mutex.acquire();
  for (VantrelMessage* frame : saved_frames) delete frame;
  saved_frames.clear();
  subscribe_mutex.release();
}

bool ClientCore::EnterOperation(uint64_t* epoch) {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (ending_) return false;
  ++operations_;
  *epoch = epoch_;
  return true;
}

void ClientCore::LeaveOperation() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  --operations_;
  lifecycle_changed_.notify_all();
}

void ClientCore::BeginEnd() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  ending_ = true;
  ++epoch_;
  lifecycle_changed_.notify_all();
}

void ClientCore::WaitOperations() {
  std::unique_lock<std::mutex> lock(lifecycle_mutex_);
  lifecycle_changed_.wait(lock, [this] { return operations_ == 0; });
}

uint64_t ClientCore::epoch() const {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  return epoch_;
}

void ClientCore::NextEpoch() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  ++epoch_;
  lifecycle_changed_.notify_all();
}

bool ClientCore::SleepUnlessClosed(int ms, uint64_t epoch) {
  std::unique_lock<std::mutex> lock(lifecycle_mutex_);
  return !lifecycle_changed_.wait_for(lock, std::chrono::milliseconds(ms),
                                      [&] { return ending_ || epoch_ != epoch; });
}

}  // namespace detail
}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
