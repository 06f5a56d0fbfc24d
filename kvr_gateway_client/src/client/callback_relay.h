#ifndef KVR_CLIENT_CALLBACK_RELAY_H
#define KVR_CLIENT_CALLBACK_RELAY_H

#include <atomic>

#include "kvr_gateway/detail/record_run_hook.h"
#include "kvr_gateway/message_handle.h"

namespace com::zarq::kvr::gateway {

// Stands between the client's threads and the host's handler: forwards every callback to the
// target and marks the calling thread as inside a callback of its owner meanwhile, so that
// Close and Uninstance called from the handler know never to wait for their own thread. A
// worker's runs reach a target that is a RecordRunHook too; a run ends on the target it began
// on, whatever the target is by then.
class CallbackRelay : public MessageHandle, public RecordRunHook {
 public:
  explicit CallbackRelay(const void* owner) : owner_(owner) {}

  void set_target(MessageHandle* target);
  MessageHandle* target() const { return target_.load(std::memory_order_acquire); }

  // Whether the calling thread is inside a callback relayed for `owner`, at any depth.
  static bool InCallbackOf(const void* owner);
  // Whether the calling thread is inside a callback relayed for any owner.
  static bool InAnyCallback();

  void OnMarketData(const vantrel::model::MarketData& data) override;
  void OnPlaybackPayload(const vantrel::model::PlaybackPayload& payload) override;
  void OnPlaybackStatus(const vantrel::model::PlaybackStatus& status) override;
  void OnPlaybackResponse(const vantrel::model::PlaybackResponse& response) override;
  void OnPlaybackControlResponse(const vantrel::model::PlaybackControlResponse& response) override;
  void OnServiceMessage(const vantrel::model::MarketDataStream& stream) override;
  void OnSubscribeResponse(const vantrel::model::MDSubscribeResponse& response) override;
  void OnQueryResponse(const vantrel::model::MDQueryResponse& response) override;
  void OnGeneralError(const vantrel::model::VantrelErrorContext& error) override;
  void OnLoginSuccess() override;
  void OnLoginFailed(int code, const std::string& text) override;
  void OnNoConnections() override;
  void OnReconnect() override;

  void OnRunBegin() override;
  void OnRunEnd() override;

 private:
  // Calls `call(target)` with the calling thread marked, when there is a target.
  template <typename Call>
  void Relay(Call call);

  const void* owner_;
  std::atomic<MessageHandle*> target_{nullptr};
  // The target as a RecordRunHook, null when it is none.
  std::atomic<RecordRunHook*> run_target_{nullptr};
};

}  // namespace com::zarq::kvr::gateway

#endif
