#include "client/callback_relay.h"

#include "process/lifetime/wait_rule.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;

thread_local CallbackRelay::OpenRun CallbackRelay::t_run_{nullptr, {}};

CallbackRelay::CallbackRelay(MessageHandle* first)
    : calls_(Target{first, dynamic_cast<RecordRunHook*>(first)}) {}

void CallbackRelay::set_target(MessageHandle* target) {
  calls_.Replace(Target{target, dynamic_cast<RecordRunHook*>(target)});
}

MessageHandle* CallbackRelay::target() const { return calls_.current().handle; }

template <typename Call>
void CallbackRelay::Relay(Call call) {
  // A message of this thread's run, outside the handler's own callbacks: the run's handler, or,
  // once replaced, a run of the new one. A call nested in a callback of this relay (an answer
  // to a request the handler made) is counted on its own: ending the run there would end it on a
  // handler still inside its callback, and let go of the pin that keeps a waiting replacement
  // waiting for that callback. Another client's run on this thread is that relay's own.
  if (t_run_.relay == this && !inside_callback_of(this)) {
    if (!calls_.IsCurrent(t_run_.held)) {
      EndRun();
      BeginRun();
    }
    CallbackScope scope(this);
    call(*t_run_.held.value().handle);
    return;
  }
  CallbackScope scope(this);
  const Calls::Call counted(calls_);
  call(*counted.value().handle);
}

void CallbackRelay::BeginRun() {
  t_run_ = {this, calls_.Hold()};
  if (RecordRunHook* runs = t_run_.held.value().runs) {
    CallbackScope scope(this);
    runs->OnRunBegin();
  }
}

void CallbackRelay::EndRun() {
  const Calls::Held held = t_run_.held;
  t_run_.relay = nullptr;
  if (RecordRunHook* runs = held.value().runs) {
    // The handler hands on what it holds: callbacks of the host's, so the thread is marked.
    CallbackScope scope(this);
    runs->OnRunEnd();
  }
  Calls::Release(held);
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

void CallbackRelay::OnRunBegin() { BeginRun(); }

void CallbackRelay::OnRunEnd() {
  if (t_run_.relay == this) EndRun();
}

}  // namespace com::zarq::kvr::gateway
