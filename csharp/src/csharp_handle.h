#ifndef KVR_CSHARP_SRC_CSHARP_HANDLE_H
#define KVR_CSHARP_SRC_CSHARP_HANDLE_H

#include <string>

#include "kvr_gateway/message_handle.h"
#include "kvr_gateway_csharp.h"
#include "process/lifetime/calls_in_progress.h"

namespace google::protobuf {
class MessageLite;
}  // namespace google::protobuf

namespace com::zarq::kvr::gateway {

// The handler of the C interface: each delivered message goes to the host's registered
// function as its wire bytes, each session event as a plain call. What has no function
// registered is dropped without the base class's log lines. Callbacks are read once per call,
// so a registration takes effect at the next message. It returns once no function it replaced is
// called any more, nor one that an earlier registration from inside a callback replaced, so that
// a .NET host may let the old delegate go; from inside a callback, which may not wait for that,
// it returns at once (CallsInProgress::Replace).
//
// Threads: any thread calls and registers.
class CSharpHandle : public MessageHandle {
 public:
  // The data callbacks, in the order of their registration exports.
  enum DataSlot {
    kMarketData,
    kPlaybackPayload,
    kPlaybackStatus,
    kPlaybackResponse,
    kPlaybackControlResponse,
    kServiceMessage,
    kSubscribeResponse,
    kQueryResponse,
    kGeneralError,
    kDataSlotCount
  };

  void set_data_callback(DataSlot slot, kvr_data_callback callback) { data_[slot].Set(callback); }
  void set_login_success(kvr_event_callback callback) { login_success_.Set(callback); }
  void set_login_failed(kvr_login_failed_callback callback) { login_failed_.Set(callback); }
  void set_no_connections(kvr_event_callback callback) { no_connections_.Set(callback); }
  void set_reconnect(kvr_event_callback callback) { reconnect_.Set(callback); }
  // Unregisters every function.
  void Clear();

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

 private:
  // Serializes `message` and hands the bytes to the slot's callback; an empty message or one
  // that does not serialize is logged and dropped. Never throws.
  void Deliver(const google::protobuf::MessageLite& message, DataSlot slot);

  // One registered function and its calls in progress.
  template <typename Function>
  class Slot {
   public:
    void Set(Function function) { calls_.Replace(function); }
    // Calls `call(function)` when one is registered; `call` runs while it counts.
    template <typename Call>
    void Invoke(Call call) {
      const typename CallsInProgress<Function>::Call counted(calls_);
      if (Function function = counted.value()) call(function);
    }

   private:
    CallsInProgress<Function> calls_;
  };

  Slot<kvr_data_callback> data_[kDataSlotCount];
  Slot<kvr_event_callback> login_success_;
  Slot<kvr_login_failed_callback> login_failed_;
  Slot<kvr_event_callback> no_connections_;
  Slot<kvr_event_callback> reconnect_;
};

// The process's one handler, made at load and never destroyed: a client's threads may call it
// until they end, however late.
CSharpHandle* csharp_handle();

}  // namespace com::zarq::kvr::gateway

#endif
