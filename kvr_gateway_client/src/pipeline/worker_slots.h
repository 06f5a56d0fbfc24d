#ifndef KVR_PIPELINE_WORKER_SLOTS_H
#define KVR_PIPELINE_WORKER_SLOTS_H

#include <ace/Thread_Manager.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace com::zarq::kvr::gateway {

// The joinable threads of the worker pool, one per worker slot, spawned through ACE's thread
// manager, and whether each thread goes on working.
//
// A worker may stop its own pool from inside a callback, and may then call into the client
// again from that callback (a login, another Close) while another thread starts the pool anew.
// So that the thread which starts it never waits for such a worker (which may be waiting for
// that very thread), a start takes back a stopped worker that has not left its loop yet, and
// joins only workers that have left it.
class WorkerSlots {
 public:
  WorkerSlots() = default;
  WorkerSlots(const WorkerSlots&) = delete;
  WorkerSlots& operator=(const WorkerSlots&) = delete;

  // Makes the number of slots `n`: new slots hold no thread. Shrinking is only for slots whose
  // threads have been joined.
  void Resize(size_t n);
  size_t size() const { return slots_.size(); }

  // Lets the thread of slot `i` go on working when it has not left its loop (stopped or not):
  // true. False when the slot needs a new thread.
  bool TakeBack(size_t i);
  // Starts a new thread for slot `i` running `func(arg)`, after joining the one that left the
  // slot's loop, if any. 0, or the thread manager's negative result when it cannot start.
  int Spawn(size_t i, ACE_THR_FUNC func, void* arg);
  // Asked by the thread of slot `i` before each pass: false once the slot is stopped, and the
  // thread must then end; TakeBack between the stop and this question keeps it working.
  bool KeepWorking(size_t i);
  // Stops every slot; their threads leave their loops at their next question.
  void StopAll();
  // Joins the threads of the stopped slots, except the calling one (a worker that stopped its
  // own pool from its callback), which ends when its callback returns unless TakeBack keeps it
  // first.
  void JoinStopped();

 private:
  enum State { kEmpty, kWorking, kStopped, kLeft };

  struct Slot {
    std::atomic<int> state{kEmpty};
    ACE_thread_t id{};
  };

  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace com::zarq::kvr::gateway

#endif
