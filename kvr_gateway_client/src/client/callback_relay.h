#ifndef KVR_CLIENT_CALLBACK_RELAY_H
#define KVR_CLIENT_CALLBACK_RELAY_H

#include "kvr_gateway/detail/record_run_hook.h"
#include "kvr_gateway/message_handle.h"
#include "process/lifetime/calls_in_progress.h"

namespace com::zarq::kvr::gateway {

// The client's one record of the host's handler, and the way every thread of the client reaches
// it: the session's threads, the threads inside a login or a request, and the workers. Each
// callback goes to the handler registered when it begins, with the calling thread marked as
// inside a callback meanwhile (wait_rule.h), so that whatever the handler calls never waits for a
// thread that may be waiting for it; and it is counted, so that set_target returns only once the
// handlers it replaced are called no more.
//
// A worker's run (RecordRunHook) holds the handler it began on from OnRunBegin to OnRunEnd, so
// its messages cost no count of their own; a message of the run that finds the handler replaced
// first ends the run on the handler it began on and begins one on the new handler. So a run ends
// on the handler it began on, and a replacement that waits waits for the end of a run of the
// handler it replaced, which comes with the worker's next message or its empty queue.
//
// Threads: any thread calls; set_target from any thread.
class CallbackRelay : public MessageHandle, public RecordRunHook {
 public:
  explicit CallbackRelay(MessageHandle* first);

  // Replaces the handler. Returns once no handler it replaced is called any more, nor one that
  // an earlier set_target replaced from inside a callback; on a thread that may not wait for that
  // (one inside a callback) it returns at once (CallsInProgress::Replace). Either way no
  // callback, nor message of a worker's run, goes to a replaced handler once it has returned.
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
  // The handler with itself as a RecordRunHook (or null), looked up once as it is registered.
  struct Target {
    MessageHandle* handle;
    RecordRunHook* runs;
    bool operator==(const Target& other) const { return handle == other.handle; }
  };
  using Calls = CallsInProgress<Target>;
  // The run under way on a worker's thread, and the relay it runs for (null: none).
  struct OpenRun {
    const CallbackRelay* relay;
    Calls::Held held;
  };
  static thread_local OpenRun t_run_;

  // Calls `call(handler)` with the calling thread marked and the handler pinned.
  template <typename Call>
  void Relay(Call call);
  // Begins this thread's run on the handler registered now; ends it on the one it began on.
  void BeginRun();
  void EndRun();

  Calls calls_;
};

}  // namespace com::zarq::kvr::gateway

#endif
