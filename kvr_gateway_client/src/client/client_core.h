#ifndef KVR_GATEWAY_CLIENT_CLIENT_CORE_H
#define KVR_GATEWAY_CLIENT_CLIENT_CORE_H

#include <ace/Recursive_Thread_Mutex.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "client/callback_relay.h"
#include "client/request_waits.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/net_wrapper.h"
#include "pipeline/message_pipeline.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

class KvrGatewayClient;
class VantrelMessage;

namespace detail {

// Everything one KvrGatewayClient owns. Members are destroyed in reverse order: the session
// (whose threads feed the pipeline and replay the saved frames) goes before the pipeline and
// the saved frames.
struct ClientCore {
  ClientCore(KvrGatewayClient* owner, bool ssl);
  ~ClientCore();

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
  void NextEpoch();
  // Sleeps up to `ms`; false when Close or the destructor came first.
  bool SleepUnlessClosed(int ms, uint64_t epoch);

  const bool ssl;
  MessageHandle default_handle;
  std::atomic<MessageHandle*> handle;
  // The handler as the session and the request paths call it, and as the workers call it.
  CallbackRelay session_relay;
  CallbackRelay worker_relay;

  MessagePipeline pipeline;
  RequestWaits waits;
  // Guards the saved subscribe frames; held through a whole replay.
  ACE_Recursive_Thread_Mutex subscribe_mutex;
  std::vector<VantrelMessage*> saved_frames;
  std::unique_ptr<NetWrapper> session;

  // Serialises Close and the start of the pipeline.
  std::mutex close_mutex;
  // Set while a Close holds close_mutex, so a login on a callback thread gives way to it.
  std::atomic<bool> closing{false};
  std::atomic<bool> logged_in{false};

 private:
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

  // False while the client is being destroyed: the operation must return -2104 at once.
  bool entered() const { return entered_; }
  uint64_t epoch() const { return epoch_; }

 private:
  ClientCore& core_;
  uint64_t epoch_ = 0;
  bool entered_;
};

}  // namespace detail

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
