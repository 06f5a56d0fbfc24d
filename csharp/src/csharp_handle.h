#ifndef KVR_CSHARP_CSHARP_HANDLE_H
#define KVR_CSHARP_CSHARP_HANDLE_H

#include <atomic>
#include <string>

#include "kvr_gateway/message_handle.h"
#include "kvr_gateway_csharp.h"

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

// The handler of the C interface: each delivered message goes to the host's registered
// function as its wire bytes, each session event as a plain call. What has no function
// registered is dropped without the base class's log lines. Callbacks are read once per call,
// so a registration takes effect at the next message.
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

  void set_data_callback(DataSlot slot, kvr_data_callback callback) { data_[slot] = callback; }
  void set_login_success(kvr_event_callback callback) { login_success_ = callback; }
  void set_login_failed(kvr_login_failed_callback callback) { login_failed_ = callback; }
  void set_no_connections(kvr_event_callback callback) { no_connections_ = callback; }
  void set_reconnect(kvr_event_callback callback) { reconnect_ = callback; }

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

  std::atomic<kvr_data_callback> data_[kDataSlotCount] = {};
  std::atomic<kvr_event_callback> login_success_{nullptr};
  std::atomic<kvr_login_failed_callback> login_failed_{nullptr};
  std::atomic<kvr_event_callback> no_connections_{nullptr};
  std::atomic<kvr_event_callback> reconnect_{nullptr};
};

// The process's one handler, made on first use.
CSharpHandle* csharp_handle();
// Deletes the handler and with it every registration; the next use makes a new, empty one.
// Nothing may call it any more: no client may hold it.
void delete_csharp_handle();

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
