#include "client/callback_relay.h"

#include "process/lifetime/wait_rule.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;

namespace {

// The target that the run under way on this worker thread began on.
thread_local RecordRunHook* t_run_target = nullptr;

}  // namespace

CallbackRelay::CallbackRelay(bool counted)
    : calls_(counted ? std::make_unique<CallsInProgress<MessageHandle*>>() : nullptr) {}

void CallbackRelay::set_target(MessageHandle* target) {
  // Looked up once here rather than for every run.
  run_target_.store(dynamic_cast<RecordRunHook*>(target));
  if (calls_ == nullptr) {
    target_.store(target, std::memory_order_release);
  } else {
    calls_->Replace(target);
  }
}

MessageHandle* CallbackRelay::target() const {
  return calls_ == nullptr ? target_.load(std::memory_order_acquire) : calls_->current();
}

template <typename Call>
void CallbackRelay::Relay(Call call) {
  CallbackScope scope;
  if (calls_ == nullptr) {
    if (MessageHandle* target = target_.load(std::memory_order_acquire)) call(*target);
    return;
  }
  const CallsInProgress<MessageHandle*>::Call counted(*calls_);
  if (MessageHandle* target = counted.value()) call(*target);
}

void CallbackRelay::OnMarketData(const model::MarketData& data) {
  Relay([&](MessageHandle& h) { h.OnMarketData(data); });
}

void CallbackRelay::OnPlaybackPayload(const model::PlaybackPayload& payload) {
  Relay([&](MessageHandle& h) { h.OnPlaybackPayload(payload); });
}

void CallbackRelay::OnPlaybackStatus(const model::PlaybackStatus& status) {
  Relay([&](MessageHandle& h) { h.OnPlaybackStatus(status); });
}

void CallbackRelay::OnPlaybackResponse(const model::PlaybackResponse& response) {
  Relay([&](MessageHandle& h) { h.OnPlaybackResponse(response); });
}

void CallbackRelay::OnPlaybackControlResponse(const model::PlaybackControlResponse& response) {
  Relay([&](MessageHandle& h) { h.OnPlaybackControlResponse(response); });
}

void CallbackRelay::OnServiceMessage(const model::MarketDataStream& stream) {
  Relay([&](MessageHandle& h) { h.OnServiceMessage(stream); });
}

void CallbackRelay::OnSubscribeResponse(const model::MDSubscribeResponse& response) {
  Relay([&](MessageHandle& h) { h.OnSubscribeResponse(response); });
}

void CallbackRelay::OnQueryResponse(const model::MDQueryResponse& response) {
  Relay([&](MessageHandle& h) { h.OnQueryResponse(response); });
}

void CallbackRelay::OnGeneralError(const model::VantrelErrorContext& error) {
  Relay([&](MessageHandle& h) { h.OnGeneralError(error); });
}

void CallbackRelay::OnLoginSuccess() {
  Relay([](MessageHandle& h) { h.OnLoginSuccess(); });
}

void CallbackRelay::OnLoginFailed(int code, const std::string& text) {
  Relay([&](MessageHandle& h) { h.OnLoginFailed(code, text); });
}

void CallbackRelay::OnNoConnections() {
  Relay([](MessageHandle& h) { h.OnNoConnections(); });
}

void CallbackRelay::OnReconnect() {
  Relay([](MessageHandle& h) { h.OnReconnect(); });
}

void CallbackRelay::OnRunBegin() {
  t_run_target = run_target_.load(std::memory_order_acquire);
  if (t_run_target == nullptr) return;
  CallbackScope scope;
  t_run_target->OnRunBegin();
}

void CallbackRelay::OnRunEnd() {
  RecordRunHook* const target = t_run_target;
  t_run_target = nullptr;
  if (target == nullptr) return;
  // The target hands on what it holds: callbacks of the host's, so the thread is marked.
  CallbackScope scope;
  target->OnRunEnd();
}

}  // namespace com::zarq::kvr::gateway
