#ifndef KVR_PIPELINE_WORK_THREAD_POOL_H
#define KVR_PIPELINE_WORK_THREAD_POOL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/worker_set.h"
#include "process/lifetime/deferred_work.h"

namespace com::zarq::kvr::gateway {

class MessageHandle;
class VantrelMessage;

// The worker threads that call the host's handler. Related messages stay on one worker and in
// order: all records of one channel or one security, and all messages of one playback task. A
// record that comes as its bytes (RawRecord) is parsed by the worker that delivers it. While
// forbid-destruct is on, delivered market data is parked in the worker's expire queue and stays
// valid until ClearExpireMessage lets the workers drain those queues. A handler that is also a
// RecordRunHook hears where each worker's runs start and end. Each Start runs a WorkerSet of its
// own, which Close ends; the worker count is read once there, so a running set is never resized.
//
// Threads: Start, Close, the queue queries and the destructor on the owner's thread, one at a
// time; PublishMessage, StageMessage and FlushStaged on the one producer thread (the dispatch
// stage), never during Start or Close; ClearExpireMessage, the worker count's setting, count,
// started_count and is_start from any thread.
class WorkThreadPool {
 public:
  // The worker sets left to end by themselves are counted as deferred work (deferred_work.h) of
  // `threads_owner`, an owner of the pool's own when 0: a client counts every thread of its own on
  // one owner, so that its Close and its end wait for all of them.
  explicit WorkThreadPool(WorkOwner threads_owner = 0);
  // Closes the pool, and returns once every deferred work of its owner has run: the workers it
  // left to end by themselves have ended.
  virtual ~WorkThreadPool();
  WorkThreadPool(const WorkThreadPool&) = delete;
  WorkThreadPool& operator=(const WorkThreadPool&) = delete;

  // Starts init_count() workers, as below.
  int Start(MessageHandle* handle);
  // Starts `count` workers (thread_pool_init_size when outside 1..thread_pool_max_size) that
  // call `handle`: 0, ERR_START_HANDLE_THREAD (a thread could not start, or no valid count) or
  // ERR_OUT_OF_MEMORY. A failed start leaves the pool as it was.
  int Start(MessageHandle* handle, int16_t count);
  // Routes a message to its worker, or deletes it; always 0.
  int PublishMessage(VantrelMessage* message);
  // Routes a message as PublishMessage does, but holds it back until FlushStaged hands on all
  // held back together, so that a worker is told once per batch.
  void StageMessage(VantrelMessage* message);
  void FlushStaged();
  // Stops the workers; the messages waiting for them go with them. They are joined here, or,
  // on a thread that may not wait for them (a callback's), they end when their callbacks return
  // and are joined on a thread of their own. Not while the producer runs.
  void Close();
  // Asks every worker to delete the messages parked in its expire queue.
  void ClearExpireMessage();

  // The worker count of the next Start; a count outside 1..thread_pool_max_size is ignored.
  void set_init_count(int16_t count);
  int16_t init_count() const { return init_count_.load(std::memory_order_relaxed); }
  bool AllQueueEmpty() const;
  // True when no expire queue holds more than 10 messages.
  bool AllExpireQueueEmpty() const;

  // The workers running now (0 once closed).
  uint64_t count() const { return count_.load(std::memory_order_acquire); }
  bool is_start() const { return count() >= 1; }
  // The workers the last successful Start started, kept through Close; 0 before the first.
  uint64_t started_count() const { return started_.load(std::memory_order_acquire); }

 private:
  // The worker that the routing rule gives `message`, or -1 when it goes to none (logged where
  // the rule says so).
  int64_t WorkerOf(const VantrelMessage& message) const;
  // Puts `message` on worker `index`'s queue, or deletes it when that fails; 0.
  int PutToWorker(size_t index, VantrelMessage* message);

  const WorkOwner threads_owner_;
  // Set by the host from any thread; read once by each Start.
  std::atomic<int16_t> init_count_;
  std::unique_ptr<WorkerSet> set_;
  std::atomic<uint64_t> count_{0};    // set_'s workers, for other threads
  std::atomic<uint64_t> started_{0};  // the last started set's workers
  // Read by the workers of every set, which the pool outlives.
  std::atomic<bool> clear_expire_{false};
  // Messages StageMessage held back, by worker.
  std::vector<std::vector<VantrelMessage*>> staged_;
};

}  // namespace com::zarq::kvr::gateway

#endif
