#ifndef KVR_PYTHON_MODULE_PYTHON_HANDLE_H
#define KVR_PYTHON_MODULE_PYTHON_HANDLE_H

#include <Python.h>

#include <atomic>
#include <string>

#include "kvr_gateway/message_handle.h"
#include "module/notify.h"

namespace com::zarq::kvr::python {

// The gateway handler of the Python front end: each delivered message becomes JSON text for
// the registered Notify; session events pass on without data.
//
// The receiver is the Notify and the Python object that owns it, held by a strong reference
// that is replaced under the interpreter lock; each call takes a reference of its own, so a
// program may replace or drop its object while callbacks run. A failure of the Python method
// never reaches the gateway's thread: settle_callback_failure says what becomes of it.
class PythonHandle : public gateway::MessageHandle {
 public:
  using MarketData = vantrel::model::MarketData;

  void OnMarketData(const MarketData& data) override;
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

  // Stores the receiver (null: none); `owner` is the Python object that owns `notify`. Takes
  // the interpreter lock itself.
  void SetReceiver(Notify* notify, PyObject* owner);

  // Gives `text` (len bytes, NUL-terminated) to the receiver's data operation. A Python failure
  // is left pending for the caller when `pass_failure`, else settled (settle_callback_failure).
  // False when no receiver took it.
  using DataOperation = void (Notify::*)(void*, int);
  bool Deliver(DataOperation operation, const char* name, char* text, int len,
               bool pass_failure = false);

 private:
  template <typename Call>
  bool Upcall(const char* name, bool pass_failure, Call call);
  void DeliverJson(const google::protobuf::Message& message, DataOperation operation,
                   const char* name, const char* failure_text);

  // Guarded by the interpreter lock; has_receiver_ lets calls without a receiver skip it.
  Notify* notify_ = nullptr;
  PyObject* owner_ = nullptr;
  std::atomic<bool> has_receiver_{false};
};

// The one handler of the process; it is never destroyed, since gateway threads of a client
// destroyed late may still hold it.
PythonHandle& python_handle();

}  // namespace com::zarq::kvr::python

#endif
