#include "client/callback_relay.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

namespace model = vantrel::model;

namespace {

// The callbacks the calling thread is inside, innermost first, as a chain on its stack.
struct Mark {
  const void* owner;
  const Mark* outer;
};

thread_local const Mark* t_innermost = nullptr;

class MarkScope {
 public:
  explicit MarkScope(const void* owner) : mark_{owner, t_innermost} { t_innermost = &mark_; }
  ~MarkScope() { t_innermost = mark_.outer; }
  MarkScope(const MarkScope&) = delete;
  MarkScope& operator=(const MarkScope&) = delete;

 private:
  Mark mark_;
};

}  // namespace

bool CallbackRelay::InCallbackOf(const void* owner) {
  for (const Mark* mark = t_innermost; mark != nullptr; mark = mark->outer) {
    if (mark->owner == owner) return true;
  }
  return false;
}

#define KVR_RELAY(call)                    \
  MessageHandle* target = this->target();  \
  if (target == nullptr) return;           \
  MarkScope scope(owner_);                 \
  target->call

void CallbackRelay::OnMarketData(const model::MarketData& data) { KVR_RELAY(OnMarketData(data)); }

void CallbackRelay::OnPlaybackPayload(const model::PlaybackPayload& payload) {
  KVR_RELAY(OnPlaybackPayload(payload));
}

void CallbackRelay::OnPlaybackStatus(const model::PlaybackStatus& status) {
  KVR_RELAY(OnPlaybackStatus(status));
}

void CallbackRelay::OnPlaybackResponse(const model::PlaybackResponse& response) {
  KVR_RELAY(OnPlaybackResponse(response));
}

void CallbackRelay::OnPlaybackControlResponse(const model::PlaybackControlResponse& response) {
  KVR_RELAY(OnPlaybackControlResponse(response));
}

void CallbackRelay::OnServiceMessage(const model::MarketDataStream& stream) {
  KVR_RELAY(OnServiceMessage(stream));
}

void CallbackRelay::OnSubscribeResponse(const model::MDSubscribeResponse& response) {
  KVR_RELAY(OnSubscribeResponse(response));
}

void CallbackRelay::OnQueryResponse(const model::MDQueryResponse& response) {
  KVR_RELAY(OnQueryResponse(response));
}

void CallbackRelay::OnGeneralError(const model::VantrelErrorContext& error) {
  KVR_RELAY(OnGeneralError(error));
}

void CallbackRelay::OnLoginSuccess() { KVR_RELAY(OnLoginSuccess()); }

void CallbackRelay::OnLoginFailed(int code, const std::string& text) {
  KVR_RELAY(OnLoginFailed(code, text));
}

void CallbackRelay::OnNoConnections() { KVR_RELAY(OnNoConnections()); }

void CallbackRelay::OnReconnect() { KVR_RELAY(OnReconnect()); }

#undef KVR_RELAY

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
