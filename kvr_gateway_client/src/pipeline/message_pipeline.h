#ifndef KVR_GATEWAY_PIPELINE_MESSAGE_PIPELINE_H
#define KVR_GATEWAY_PIPELINE_MESSAGE_PIPELINE_H

#include <cstdint>

#include "kvr_gateway/message_queue.h"
#include "pipeline/decompress_pool.h"
#include "pipeline/dispatch_pool.h"
#include "pipeline/work_thread_pool.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

class MessageHandle;
class VantrelMessage;

// The road of every received message, owned by the client: decoding on the receive thread,
// the decompress and dispatch stages, the worker pool, and the three response queues on which
// requests wait. The session hands it every frame through DecodeMessage.
class MessagePipeline {
 public:
  MessagePipeline();
  ~MessagePipeline();
  MessagePipeline(const MessagePipeline&) = delete;
  MessagePipeline& operator=(const MessagePipeline&) = delete;

  // One whole frame as read from the connection, on the receive thread. The frame is decoded
  // before the call returns, so the buffer may be reused at once. 0, or the decode's negative
  // code when the frame was dropped.
  int DecodeMessage(const char* buf, int len);

  // Starts whatever of the decompress stage, the dispatch stage and the worker pool is not
  // running, in that order; a worker pool stopped by Close starts again with `handle`.
  // 0, or the first failing start's code.
  int Start(MessageHandle* handle);
  // Stops the worker pool, then the dispatch and the decompress stage.
  void Close();

  // Queues a message for the dispatch stage.
  void PublishMessage(VantrelMessage* message);
  // Sends a message to the response queue a request waits on, or to the worker pool.
  void DispatchVantrelMessage(VantrelMessage* message);

  bool dispatch_pool_start() const { return dispatch_pool_.is_start(); }
  uint64_t dispatch_queue_count() const { return dispatch_pool_.queue_count(); }

  WorkThreadPool& work_pool() { return work_pool_; }
  Decompress_pool& decompress_pool() { return decompress_pool_; }
  DispatchPool& dispatch_pool() { return dispatch_pool_; }

  MessageQueue& subscribe_queue() { return subscribe_queue_; }
  MessageQueue& playback_queue() { return playback_queue_; }
  MessageQueue& query_queue() { return query_queue_; }

 private:
  WorkThreadPool work_pool_;
  DispatchPool dispatch_pool_;
  Decompress_pool decompress_pool_;
  MessageQueue subscribe_queue_;
  MessageQueue playback_queue_;
  MessageQueue query_queue_;
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
