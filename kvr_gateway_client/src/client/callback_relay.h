#ifndef KVR_CLIENT_CALLBACK_RELAY_H
#define KVR_CLIENT_CALLBACK_RELAY_H

#include <atomic>
#include <memory>

#include "kvr_gateway/detail/record_run_hook.h"
#include "kvr_gateway/message_handle.h"
#include "process/lifetime/calls_in_progress.h"

namespace com::zarq::kvr::gateway {

// Stands between the client's threads and the host's handler: forwards every callback to the
// target, with the calling thread marked as inside a callback meanwhile (wait_rule.h), so that
// whatever the handler calls never waits for a thread that may be waiting for it. A counted
// relay also counts its calls in progress, so that set_target returns only once the targets it
// replaced are called no more. A worker's runs reach a target that is a RecordRunHook too; a run
// ends on the target it began on, whatever the target is by then.
//
// Threads: any thread calls; set_target from any thread.
class CallbackRelay : public MessageHandle, public RecordRunHook {
 public:
  explicit CallbackRelay(bool counted);

  // Replaces the target. A counted relay returns once no target it replaced is called any more,
  // nor one that an earlier set_target replaced from inside a callback; on a thread that may not
  // wait for that (one inside a callback) it returns at once (CallsInProgress::Replace).
  void set_target(MessageHandle* target);
  MessageHandle* target() const;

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
  // Calls `call(target)` with the calling thread marked (and counted), when there is a target.
  template <typename Call>
  void Relay(Call call);

  // The target of a relay that is not counted.
  std::atomic<MessageHandle*> target_{nullptr};
  // The target as a RecordRunHook, null when it is none.
  std::atomic<RecordRunHook*> run_target_{nullptr};
  // The target of a counted relay, with its calls; null: not counted.
  const std::unique_ptr<CallsInProgress<MessageHandle*>> calls_;
};

}  // namespace com::zarq::kvr::gateway

#endif
