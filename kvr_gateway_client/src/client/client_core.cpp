#include "client/client_core.h"

#include <chrono>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/vantrel_message.h"

namespace com::zarq::kvr::gateway::detail {

ClientCore::ClientCore(KvrGatewayClient* owner, bool use_ssl)
    : ssl_(use_ssl), handle_(&default_handle_), session_relay_(owner), worker_relay_(owner) {
  pipeline_.subscribe_queue().set_name("subscribe response queue");
  pipeline_.playback_queue().set_name("playback response queue");
  pipeline_.query_queue().set_name("mdquery response queue");
  session_relay_.set_target(&default_handle_);
  worker_relay_.set_target(&default_handle_);
  session_.reset(new NetWrapper(use_ssl));
  session_->SetClient(owner);
  session_->SetHandle(&session_relay_);
}

ClientCore::~ClientCore() {
  // The session's threads use the pipeline and the saved frames: they end first.
  session_.reset();
}

int ClientCore::StartPipeline(uint64_t epoch, bool on_callback_thread) {
  GateScope gate(gate_, CloseGate::kStart, on_callback_thread);
  // A Close runs, or ran since the operation began: it stays closed.
  if (!gate.entered() || this->epoch() != epoch) return ERR_CLIENT_QUITTING;
  WorkThreadPool& workers = pipeline_.work_pool();
  // The workers take the handler that is current when they start.
  if (!workers.is_start() || workers.quit()) worker_relay_.set_target(handle_.load());
  const int ret = pipeline_.Start(&worker_relay_);
  if (ret < 0) return ret;
  waits_.Open();
  return KVR_SUCCESS;
}

void ClientCore::Close(bool on_callback_thread) {
  GateScope gate(gate_, CloseGate::kClose, on_callback_thread);
  if (!gate.entered()) return;
  NextEpoch();
  // Waiting requests end first, a relogin's replay among them, so the session is let go of.
  waits_.CloseAndWake();
  // Waits for a login or relogin on another thread to let go of the session (or, on a thread of
  // the session, leaves the closing to it): closing the pipeline under a running session would
  // leave its messages where nothing reads them.
  session_->CloseWaiting();
  pipeline_.Close();
}

void ClientCore::SetHandle(MessageHandle* handle) {
  handle_.store(handle);
  session_relay_.set_target(handle);
}

MessageHandle* ClientCore::registered_handle() const {
  MessageHandle* handle = handle_.load();
  return handle == &default_handle_ ? nullptr : handle;
}

void ClientCore::SaveSubscribeFrame(VantrelMessage* frame) {
  std::shared_ptr<VantrelMessage> owned(frame);
  std::lock_guard<std::mutex> lock(subscribe_mutex_);
  saved_frames_.push_back(std::move(owned));
}

std::vector<std::shared_ptr<VantrelMessage>> ClientCore::SavedFrames() const {
  std::lock_guard<std::mutex> lock(subscribe_mutex_);
  return saved_frames_;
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

}  // namespace com::zarq::kvr::gateway::detail
