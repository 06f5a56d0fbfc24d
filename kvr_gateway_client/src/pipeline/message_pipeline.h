#ifndef KVR_PIPELINE_MESSAGE_PIPELINE_H
#define KVR_PIPELINE_MESSAGE_PIPELINE_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "kvr_gateway/message_queue.h"
#include "pipeline/decompress_pool.h"
#include "pipeline/dispatch_pool.h"
#include "pipeline/record_chunks.h"
#include "pipeline/response_queues.h"
#include "pipeline/work_thread_pool.h"

namespace com::zarq::kvr::gateway {

class MessageHandle;

// The road of every received message, owned by the client. It owns the stages and connects
// them one way: the receive thread hands each frame to the decompress stage (or, with
// compression off, to the dispatch stage), the decompress stage hands on to the dispatch stage,
// and the dispatch stage routes to the response queues on which requests wait or to the worker
// pool. A pushed record travels as its bytes (see RawRecord), routed by what the receive thread
// or the decompress stage reads off them, and is parsed by the worker that delivers it;
// everything else is decoded by the receive thread.
//
// Threads: DecodeMessage, HoldMessage and HandOnHeld on the receive thread; Start and Close on
// one thread at a time, never during the receive thread's run; the queries from any thread.
class MessagePipeline {
 public:
  // The workers left to end by themselves are counted as deferred work of `threads_owner` (see
  // WorkThreadPool).
  explicit MessagePipeline(WorkOwner threads_owner = 0);
  ~MessagePipeline();
  MessagePipeline(const MessagePipeline&) = delete;
  MessagePipeline& operator=(const MessagePipeline&) = delete;

  // One whole frame as read from link `link` of the connection (0: of no known link), on the
  // receive thread. What the road keeps of the frame is taken before the call returns, so the
  // buffer may be reused at once. 0, or the decode's negative code when the frame was dropped.
  // What the session is answered once it runs (heartbeats, login answers) is dropped here, so
  // that a peer cannot make it wait.
  int DecodeMessage(const char* buf, int len, uint64_t link = 0);
  // As DecodeMessage, but a pushed record is held back, with what was held before, until the
  // next DecodeMessage or HandOnHeld (on the same thread), a frame that is no such record, or
  // until a few dozen are held: a burst of records goes on to the next stage in one hand-over.
  int HoldMessage(const char* buf, int len, uint64_t link = 0);
  // Hands on what HoldMessage held back.
  void HandOnHeld();
  // Link `link` has ended: its end goes down the road after its last message (receive thread).
  void EndLink(uint64_t link);
  // Whether every answer read off link `link` has reached its response queue.
  bool RoutedThrough(uint64_t link) const { return dispatch_pool_.routed_link() >= link; }

  // Starts whatever of the worker pool (calling `handle`), the dispatch stage and the decompress
  // stage is not running, in that order. 0, or the first failing start's code.
  int Start(MessageHandle* handle);
  // Stops the decompress stage, the dispatch stage and the workers, in that order, and frees
  // what waits on the road and what it keeps for its next messages. Workers inside a callback
  // of a thread that may not wait for them end by themselves (see WorkThreadPool::Close). Only
  // once the receive thread, which feeds the road, has stopped.
  void Close();

  bool dispatch_pool_start() const { return dispatch_pool_.is_start(); }
  uint64_t dispatch_queue_count() const { return dispatch_pool_.queue_count(); }

  WorkThreadPool& work_pool() { return work_pool_; }
  Decompress_pool& decompress_pool() { return decompress_pool_; }
  DispatchPool& dispatch_pool() { return dispatch_pool_; }
  // Messages the queues of the stages, of the answers and of the way back to the decompress
  // stage hold without growing: what a burst grew stays until Close.
  size_t queue_capacity() const;

  MessageQueue& subscribe_queue() { return responses_.subscribe; }
  MessageQueue& playback_queue() { return responses_.playback; }
  MessageQueue& query_queue() { return responses_.query; }

 private:
  // The tests' view of what the road holds (tests/support/road_probe.h).
  friend struct RoadProbe;

  // A pushed record, as a frame or decoded as one, when it is one; else null.
  VantrelMessage* TakeRecord(const char* buf, int len);
  // Adds what the frame gives to the held messages: 0, or the decode's negative code; `record`
  // tells whether it was a pushed record taken as its bytes.
  int Hold(const char* buf, int len, uint64_t link, bool* record);

  // Declared first, so that it outlives every record on the road.
  RecordChunks record_chunks_;
  ChunkWriter receive_writer_;
  DispatchPool dispatch_pool_;
  Decompress_pool decompress_pool_;
  ResponseQueues responses_;
  // After what its workers give messages back to (the decompress stage) and take records from:
  // destroyed first, it waits for the workers left to end by themselves.
  WorkThreadPool work_pool_;
  // Messages of the receive thread not handed on yet.
  std::vector<VantrelMessage*> held_;
  // Set while Start or Close runs, which the client's life serializes; checked in debug builds.
  std::atomic<bool> changing_{false};
};

}  // namespace com::zarq::kvr::gateway

#endif
