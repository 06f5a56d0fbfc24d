#ifndef KVR_PIPELINE_PIPELINE_STAGE_H
#define KVR_PIPELINE_PIPELINE_STAGE_H

#include <ace/Thread_Manager.h>

#include <atomic>
#include <cstdint>

#include "kvr_gateway/message_queue.h"
#include "pipeline/idle_pause.h"
#include "process/properties/property_units.h"

namespace com::zarq::kvr::gateway {

class PipelineStage;
class VantrelMessage;

// The record a stage thread receives as its argument.
struct StageThreadEnv {
  PipelineStage* pool;
  int32_t index;
};

// Traffic statistics of one kind of stage, shared by every stage of that kind in the process.
struct StageTraffic {
  std::atomic<uint64_t> messages{0};
  std::atomic<int64_t> last_report_ms{-1};
};

// What the decompress and the dispatch stage share: one thread that takes the messages of the
// stage's own queue, pausing while it is empty, and hands each to the stage's work.
//
// Threads: Start, Close and the destructor on the owner's thread; SaveMessage(s) on the one
// producer thread; the stage's work on its own thread, which runs no code of the host's and
// waits for no other thread (a quiet thread).
class PipelineStage {
 public:
  virtual ~PipelineStage();
  PipelineStage(const PipelineStage&) = delete;
  PipelineStage& operator=(const PipelineStage&) = delete;

  // Starts the stage's thread: 0, or ERR_START_HANDLE_THREAD when it cannot be started. The caller
  // starts a stage only while is_start() is false.
  int Start();
  // Stops the thread after the message in hand, joins it, and drops what is still queued and
  // what the queue grew for it. Only while the producer does not put.
  void Close();

  // Queues a message for the stage; a message that cannot be queued is deleted and logged.
  virtual int SaveMessage(VantrelMessage* message);
  // Queues `n` messages at once, as SaveMessage does each: the stage's thread is told once.
  virtual void SaveMessages(VantrelMessage* const* messages, size_t n);

  uint64_t count() const {
    return thread_.load(std::memory_order_acquire) != ACE_thread_t{} ? 1 : 0;
  }
  bool is_start() const { return count() >= 1; }
  size_t queue_count() const { return queue_.count(); }
  size_t queue_capacity() const { return queue_.capacity(); }
  // The stage's queue, for its owner (for instance to look at what waits there).
  MessageQueue& queue() { return queue_; }

  // Counts one handled message and, on every traffic_every-th, reports at most once per gap_ms.
  // Only the stage's thread calls it.
  void LogTraffic(int gap_ms);

 protected:
  // `name` as the thread lines show it ("decompressor", "dispatch"), `traffic_name` as the
  // traffic line does.
  // `work_func` is the derived stage's thread body, which calls RunThread.
  PipelineStage(const char* name, const char* traffic_name, uint64_t traffic_every,
                StageTraffic& traffic, ACE_THR_FUNC work_func);

  // The thread body shared by the stages; `arg` is the thread's StageThreadEnv.
  static void* RunThread(void* arg, const char* name);

  // Hands one message on; always consumes it.
  virtual void HandleMessage(VantrelMessage*& message) = 0;
  // How the thread pauses while its queue is empty; read once when the thread starts.
  virtual IdlePause Pause() const = 0;
  // Work of the stage's own after a pause that brought no message.
  virtual void Idle() {}
  // Hands on what the stage holds back to pass on in batches; called before the thread
  // pauses, every few dozen messages while it is busy, and when it ends.
  virtual void Flush() {}
  // After Close has joined the thread and dropped the queue: what the stage keeps for its next
  // messages may go.
  virtual void Closed() {}

  MessageQueue queue_;

 private:
  void Run(int32_t index, int thread_id);

  const char* name_;
  const char* traffic_name_;
  uint64_t traffic_every_;
  StageTraffic& traffic_;
  // Messages counted here and not yet added to the process-wide count, which is touched once
  // per traffic_every_ messages instead of once per message.
  uint64_t traffic_unadded_ = 0;
  ACE_THR_FUNC work_func_;
  std::atomic<bool> quit_{false};
  std::atomic<ACE_thread_t> thread_{};  // empty while no thread runs
  StageThreadEnv env_{this, 0};
};

}  // namespace com::zarq::kvr::gateway

#endif
