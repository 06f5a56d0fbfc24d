#ifndef KVR_CLIENT_CLIENT_CORE_H
#define KVR_CLIENT_CLIENT_CORE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "client/callback_relay.h"
#include "client/close_gate.h"
#include "client/request_waits.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/net_wrapper.h"
#include "pipeline/message_pipeline.h"

namespace com::zarq::kvr::gateway {

class KvrGatewayClient;
class VantrelMessage;

namespace detail {

// Everything one KvrGatewayClient owns, and what its operations do with it. Members are
// destroyed in reverse order: the session (whose threads feed the pipeline and replay the saved
// frames) goes before the pipeline and the saved frames.
class ClientCore {
 public:
  ClientCore(KvrGatewayClient* owner, bool ssl);
  ~ClientCore();
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;

  // Callers of the client's operations that are not over yet, and whether the client is being
  // destroyed; the destructor waits for the count to reach 0.
  bool EnterOperation(uint64_t* epoch);
  void LeaveOperation();
  // No operation starts any more, and running ones see a new epoch.
  void BeginEnd();
  // Returns once no operation runs.
  void WaitOperations();
  // Each Close starts a new epoch; a login that sees the epoch change was overtaken by Close.
  uint64_t epoch() const;
  // Sleeps up to `ms`; false when Close or the destructor came first.
  bool SleepUnlessClosed(int ms, uint64_t epoch);

  // Starts the pipeline for a login that began in `epoch`, with the handler current then: 0,
  // the pipeline's code, or ERR_CLIENT_QUITTING when a Close came first. From a callback thread it
  // gives way to a Close running on another thread, which may be joining that very thread.
  int StartPipeline(uint64_t epoch, bool on_callback_thread);
  // Ends waiting requests, the session and the pipeline, in that order. From a callback thread
  // while a Close runs on another thread, it leaves the work to that Close, which may be joining
  // this very thread.
  void Close(bool on_callback_thread);

  // The host's handler: the session and the request paths call it through session_relay().
  void SetHandle(MessageHandle* handle);
  // Null while the built-in handler is in place.
  MessageHandle* registered_handle() const;
  CallbackRelay& session_relay() { return session_relay_; }

  NetWrapper& session() { return *session_; }
  MessagePipeline& pipeline() { return pipeline_; }
  const MessagePipeline& pipeline() const { return pipeline_; }
  RequestWaits& waits() { return waits_; }
  bool ssl() const { return ssl_; }
  bool logged_in() const { return logged_in_.load(); }
  void set_logged_in() { logged_in_.store(true); }

  // Keeps a subscribe frame for the replay after a relogin; the core owns it from now on.
  void SaveSubscribeFrame(VantrelMessage* frame);
  // The saved frames as they are now, kept alive by the copy. A replay works on it rather than
  // under the mutex: its callbacks may close the client, which joins workers that may be saving
  // frames of their own.
  std::vector<std::shared_ptr<VantrelMessage>> SavedFrames() const;

 private:
  void NextEpoch();

  const bool ssl_;
  MessageHandle default_handle_;
  std::atomic<MessageHandle*> handle_;
  // The handler as the session and the request paths call it, and as the workers call it.
  CallbackRelay session_relay_;
  CallbackRelay worker_relay_;

  MessagePipeline pipeline_;
  RequestWaits waits_;
  // Guards the list of saved subscribe frames, and nothing else: no callback runs under it.
  mutable std::mutex subscribe_mutex_;
  std::vector<std::shared_ptr<VantrelMessage>> saved_frames_;
  std::unique_ptr<NetWrapper> session_;

  // Serialises Close and the start of the pipeline.
  CloseGate gate_;
  std::atomic<bool> logged_in_{false};

  mutable std::mutex lifecycle_mutex_;
  std::condition_variable lifecycle_changed_;
  uint64_t epoch_ = 0;
  int operations_ = 0;
  bool ending_ = false;
};

// Marks a client operation as running for its whole scope.
class OperationScope {
 public:
  explicit OperationScope(ClientCore& core) : core_(core), entered_(core.EnterOperation(&epoch_)) {}
  ~OperationScope() {
    if (entered_) core_.LeaveOperation();
  }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

  // False while the client is being destroyed: the operation must return ERR_CLIENT_QUITTING at
  // once.
  bool entered() const { return entered_; }
  uint64_t epoch() const { return epoch_; }

 private:
  ClientCore& core_;
  uint64_t epoch_ = 0;
  bool entered_;
};

}  // namespace detail

}  // namespace com::zarq::kvr::gateway

#endif
