#ifndef KVR_PIPELINE_WORKER_SET_H
#define KVR_PIPELINE_WORKER_SET_H

#include <ace/Thread_Manager.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kvr_gateway/message_queue.h"

namespace com::zarq::kvr::vantrel::model {
class MessageBody;
class MessageHeader;
}  // namespace com::zarq::kvr::vantrel::model

namespace com::zarq::kvr::gateway {

class MessageHandle;
class RawRecord;
class RecordDecoder;
class VantrelMessage;
class WorkerSet;

// The record a worker receives as its argument.
struct PoolThreadEnv {
  int32_t index;
  WorkerSet* set;
  MessageQueue* work_queue;
  MessageQueue* expire_queue;
  MessageHandle* handle;
  int64_t time_ms;          // start, later the last traffic report (monotonic milliseconds)
  uint64_t last_processed;  // processed count at the last traffic report
  uint64_t processed;
};

// The workers of one start of the worker pool: a thread per worker, each with its queue, its
// expire queue and the handler it calls. Each start makes a set and each Close stops it: the
// set then goes with every message still waiting or parked in it once its threads have ended.
// A worker may be inside a callback that closes its own client and logs in again: the next
// start makes a set of its own, and this one ends whenever that callback returns, so no start
// ever waits for a worker.
//
// Threads: the pool's owner builds, spawns and stops a set; Join and the destructor run on one
// thread (the owner, or a thread of deferred work). Each worker thread reads its own env and the
// set's flags, and takes from its own queues only.
class WorkerSet {
 public:
  // `count` workers calling `handle`; their queues and records, without threads. While
  // `clear_expire` is set the workers delete what they parked, and the last of them clears it.
  // Throws std::bad_alloc.
  WorkerSet(MessageHandle* handle, int16_t count, std::atomic<bool>& clear_expire);
  // Deletes the messages still queued or parked. The threads must have been joined.
  ~WorkerSet();
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  // Starts a thread per worker: 0, or ERR_START_HANDLE_THREAD (logged) when one cannot start;
  // those started by then are left to Stop and Join.
  int Spawn();
  // Tells every worker to end after the message in hand, and wakes those waiting for one. Only
  // while nothing else puts into the work queues.
  void Stop();
  // Joins the threads Spawn started.
  void Join();

  size_t size() const { return envs_.size(); }
  MessageQueue& work_queue(size_t worker) { return *work_queues_[worker]; }
  bool AllQueueEmpty() const;
  // True when no expire queue holds more than 10 messages.
  bool AllExpireQueueEmpty() const;

  // A worker's thread body; `arg` is its PoolThreadEnv.
  static void* WorkFunc(void* arg);

 private:
  void Run(PoolThreadEnv* env);
  // A record still in its bytes: parsed by this worker and delivered.
  void DeliverRecord(PoolThreadEnv* env, RawRecord* record, RecordDecoder& records,
                     uint32_t thread_id, int gap_ms);
  static void Handle(PoolThreadEnv* env, const vantrel::model::MessageHeader* header,
                     const vantrel::model::MessageBody* body);
  // Keeps a delivered record in the worker's expire queue until the next clear.
  static void Park(PoolThreadEnv* env, VantrelMessage* message);
  // Done with a handled message: given back to the thread that made it, or deleted here.
  static void Release(PoolThreadEnv* env, VantrelMessage* message);
  static void LogTraffic(PoolThreadEnv* env, uint32_t thread_id, int gap_ms);

  std::atomic<bool> stop_{false};
  std::atomic<bool>& clear_expire_;
  std::vector<std::unique_ptr<MessageQueue>> work_queues_;
  std::vector<std::unique_ptr<MessageQueue>> expire_queues_;
  std::vector<std::unique_ptr<PoolThreadEnv>> envs_;
  std::vector<ACE_thread_t> threads_;
};

}  // namespace com::zarq::kvr::gateway

#endif
