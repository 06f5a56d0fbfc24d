#ifndef KVR_PIPELINE_WORK_THREAD_POOL_H
#define KVR_PIPELINE_WORK_THREAD_POOL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kvr_gateway/message_queue.h"
#include "pipeline/worker_slots.h"

namespace com::zarq::kvr::vantrel::model {
class MessageBody;
class MessageHeader;
}  // namespace com::zarq::kvr::vantrel::model

namespace com::zarq::kvr::gateway {

class MessageHandle;
class RawRecord;
class RecordDecoder;
class VantrelMessage;
class WorkThreadPool;

// The record a worker receives as its argument.
struct PoolThreadEnv {
  int32_t index;
  WorkThreadPool* pool;
  MessageQueue* work_queue;
  MessageQueue* expire_queue;
  MessageHandle* handle;
  int64_t time_ms;          // start, later the last traffic report (monotonic milliseconds)
  uint64_t last_processed;  // processed count at the last traffic report
  uint64_t processed;
};

// The worker threads that call the host's handler. Related messages stay on one worker and in
// order: all records of one channel or one security, and all messages of one playback task. A
// record that comes as its bytes (RawRecord) is parsed by the worker that delivers it. While
// forbid-destruct is on, delivered market data is parked in the worker's expire queue and stays
// valid until ClearExpireMessage lets the workers drain those queues. A handler that is also a
// RecordRunHook hears where each worker's runs start and end.
class WorkThreadPool {
 public:
  WorkThreadPool();
  virtual ~WorkThreadPool();
  WorkThreadPool(const WorkThreadPool&) = delete;
  WorkThreadPool& operator=(const WorkThreadPool&) = delete;

  int Start(MessageHandle* handle);
  // Starts `count` workers (thread_pool_init_size when outside 1..thread_pool_max_size) that
  // call `handle`: 0, ERR_START_HANDLE_THREAD (a thread could not start, or no valid count) or
  // ERR_OUT_OF_MEMORY.
  int Start(MessageHandle* handle, int16_t count);
  // Starts the workers of a closed pool again, on their queues, with `handle`. A worker still
  // inside the callback from which it closed the pool is not waited for: it carries on as its
  // queue's worker with the handler it had, whether it is the caller or not. When a worker
  // cannot start, the pool is closed again (every worker or none) without waiting for the
  // workers started or kept meanwhile, which end by themselves; the next Close joins them, or
  // the next Restart keeps or joins them.
  int Restart(MessageHandle* handle);
  // Routes a message to its worker, or deletes it; always 0.
  int PublishMessage(VantrelMessage* message);
  // Routes a message as PublishMessage does, but holds it back until FlushStaged hands on all
  // held back together, so that a worker is told once per batch. One thread at a time.
  void StageMessage(VantrelMessage* message);
  void FlushStaged();
  static void* WorkFunc(void* arg);
  // Stops and joins the workers; they stay counted, and their queues keep what they hold. A
  // worker closing its own pool is left to end when its callback returns; the next Close on
  // another thread, or the destructor, joins it, and a Restart takes it back.
  void Close();
  // Asks every worker to delete the messages parked in its expire queue.
  void ClearExpireMessage();

  void set_init_count(int16_t count);
  int16_t init_count() const { return init_count_; }
  bool AllQueueEmpty() const;
  // True when no expire queue holds more than 10 messages.
  bool AllExpireQueueEmpty() const;
  void LogTraffic(PoolThreadEnv* env, uint32_t thread_id, int gap_ms);

  uint64_t count() const { return threads_.size(); }
  bool is_start() const { return count() >= 1; }
  bool quit() const { return quit_.load(std::memory_order_acquire); }
  void set_quit(bool quit) { quit_.store(quit, std::memory_order_release); }

 private:
  // The queues and records of init_count_ workers: 0 or ERR_OUT_OF_MEMORY.
  int BuildWorkers();
  // Puts a thread to work for every record: 0 or ERR_START_HANDLE_THREAD.
  int SpawnWorkers();
  void Run(PoolThreadEnv* env);
  // The worker that the routing rule gives `message`, or -1 when it goes to none (logged where
  // the rule says so).
  int64_t WorkerOf(const VantrelMessage& message) const;
  // Puts `message` on worker `index`'s queue, or deletes it when that fails; 0.
  int PutToWorker(size_t index, VantrelMessage* message);
  // A record still in its bytes: parsed by this worker and delivered.
  void DeliverRecord(PoolThreadEnv* env, RawRecord* record, RecordDecoder& records,
                     uint32_t thread_id, int gap_ms);
  // The handler's callback for one message, on its worker.
  static void Handle(PoolThreadEnv* env, const vantrel::model::MessageHeader* header,
                     const vantrel::model::MessageBody* body);
  // Keeps a delivered record in the worker's expire queue until the next clear.
  static void Park(PoolThreadEnv* env, VantrelMessage* message);
  // Done with a handled message: given back to the thread that made it, or deleted here.
  static void Release(PoolThreadEnv* env, VantrelMessage* message);

  int16_t init_count_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> clear_expire_{false};
  WorkerSlots threads_;
  std::vector<std::unique_ptr<MessageQueue>> work_queues_;
  std::vector<std::unique_ptr<PoolThreadEnv>> envs_;
  MessageHandle* handle_ = nullptr;
  std::vector<std::unique_ptr<MessageQueue>> expire_queues_;
  // Messages StageMessage held back, by worker.
  std::vector<std::vector<VantrelMessage*>> staged_;
  // Workers that messages are spread over; set once their queues exist.
  std::atomic<size_t> routing_count_{0};
};

}  // namespace com::zarq::kvr::gateway

#endif
