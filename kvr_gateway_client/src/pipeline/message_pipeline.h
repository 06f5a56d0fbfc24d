#ifndef KVR_GATEWAY_PIPELINE_MESSAGE_PIPELINE_H
#define KVR_GATEWAY_PIPELINE_MESSAGE_PIPELINE_H

#include <cstdint>

#include "kvr_gateway/message_queue.h"
#include "pipeline/decompress_pool.h"
#include "pipeline/dispatch_pool.h"
#include "pipeline/message_return.h"
#include "pipeline/response_queues.h"
#include "pipeline/work_thread_pool.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

class MessageHandle;

// The road of every received message, owned by the client. It owns the stages and connects
// them one way: the receive thread decodes each frame and hands it to the decompress stage (or,
// with compression off, to the dispatch stage), the decompress stage hands on to the dispatch
// stage, and the dispatch stage routes to the response queues on which requests wait or to the
// worker pool. The workers give handled messages back to the thread that made them.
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

  bool dispatch_pool_start() const { return dispatch_pool_.is_start(); }
  uint64_t dispatch_queue_count() const { return dispatch_pool_.queue_count(); }

  WorkThreadPool& work_pool() { return work_pool_; }
  Decompress_pool& decompress_pool() { return decompress_pool_; }
  DispatchPool& dispatch_pool() { return dispatch_pool_; }
  // Where the workers give back the messages the receive thread made.
  MessageReturn& receive_return() { return receive_home_; }

  MessageQueue& subscribe_queue() { return responses_.subscribe; }
  MessageQueue& playback_queue() { return responses_.playback; }
  MessageQueue& query_queue() { return responses_.query; }

 private:
  // Declared first, so that it outlives every message the workers may still give back to it.
  MessageReturn receive_home_;
  WorkThreadPool work_pool_;
  DispatchPool dispatch_pool_;
  Decompress_pool decompress_pool_;
  ResponseQueues responses_;
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
