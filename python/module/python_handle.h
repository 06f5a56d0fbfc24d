#ifndef KVR_PYTHON_MODULE_PYTHON_HANDLE_H
#define KVR_PYTHON_MODULE_PYTHON_HANDLE_H

#include <Python.h>

#include <atomic>
#include <string>
#include <vector>

#include "kvr_gateway/detail/record_run_hook.h"
#include "kvr_gateway/message_handle.h"
#include "module/notify.h"
#include "module/run_texts.h"

namespace com::zarq::kvr::python {

// The gateway handler of the Python front end: each delivered message becomes JSON text for
// the registered Notify; session events pass on without data. The messages of a worker's run
// are converted first, then handed to the receiver under one hold of the interpreter lock
// (RunTexts), in their order.
//
// The receiver is the Notify and the Python object that owns it, held by a strong reference
// that is replaced under the interpreter lock; each call takes a reference of its own, so a
// program may replace or drop its object while callbacks run, a run's among them. The native
// Notify is counted while calls are under way on it, so one destroyed meanwhile goes with the
// last of them. Each call's data is a HandedBuffer while that call runs. A failure of the
// Python method never reaches the gateway's thread: settle_callback_failure says what becomes
// of it, for each call.
class PythonHandle : public gateway::MessageHandle, public gateway::RecordRunHook {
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

  void OnRunBegin() override;
  void OnRunEnd() override;

  // Stores the receiver (null: none); `owner` is the Python object that owns `notify`. Takes
  // the interpreter lock itself.
  void SetReceiver(Notify* notify, PyObject* owner);

  // Destroys a Notify that its Python owner gives up (delete_Notify): the receiver no more when
  // it is that, and destroyed once the calls under way on it have returned. Takes the
  // interpreter lock itself.
  void Destroy(Notify* notify);

  // Gives `text` (len bytes, NUL-terminated) to the receiver's data operation. A Python failure
  // is left pending for the caller when `pass_failure`, else settled (settle_callback_failure).
  // False when no receiver took it.
  using DataOperation = RunTexts::DataOperation;
  bool Deliver(DataOperation operation, const char* name, char* text, int len,
               bool pass_failure = false);

 private:
  // Calls the receiver through `call(notify, data)`; `size` bytes at `data` (null: none), or a
  // copy of them, are handed to Python meanwhile. `call` is copied and keeps nothing by
  // reference: it may run on the main thread for a stand-in (stand_in.h).
  template <typename Call>
  bool Upcall(const char* name, bool pass_failure, char* data, size_t size, Call call);
  // Upcall's call, the lock held and a receiver there: what is to be logged of its failure,
  // empty when nothing.
  template <typename Call>
  std::string CallHeld(const char* name, bool pass_failure, const void* data, size_t size,
                       Call call);
  void SetReceiverHeld(Notify* notify, PyObject* owner);
  void DeliverJson(const google::protobuf::Message& message, DataOperation operation,
                   const char* name, const char* failure_text);
  // Hands the texts of this thread's run to the receiver, each as Deliver would.
  void DeliverRun(RunTexts& run);

  // A call under way on a Notify, counted from its start to its return.
  class CallUnderWay {
   public:
    CallUnderWay(PythonHandle* handle, Notify* notify);
    ~CallUnderWay();
    CallUnderWay(const CallUnderWay&) = delete;
    CallUnderWay& operator=(const CallUnderWay&) = delete;

   private:
    PythonHandle* handle_;
    Notify* notify_;
  };
  struct Busy {
    Notify* notify;
    int calls;
    bool destroyed;
  };

  // Guarded by the interpreter lock; has_receiver_ lets calls without a receiver skip it.
  Notify* notify_ = nullptr;
  PyObject* owner_ = nullptr;
  std::atomic<bool> has_receiver_{false};
  // The Notify objects with calls under way: few, the receiver and those it replaced.
  std::vector<Busy> busy_;
};

// The one handler of the process; it is never destroyed, since gateway threads of a client
// destroyed late may still hold it.
PythonHandle& python_handle();

}  // namespace com::zarq::kvr::python

#endif
