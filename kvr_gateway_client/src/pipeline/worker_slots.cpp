/*
 * Tracks each worker thread's slot through four states. StopAll turns working slots into stopped
 * ones, and the thread itself turns stopped into left in KeepWorking before it exits; TakeBack can
 * turn stopped back into working before that happens. A thread is joined only once its slot is
 * stopped or left: by JoinStopped, or by Spawn before it reuses the slot. After a join the slot
 * goes back to empty.
 */
#include "pipeline/worker_slots.h"

#include <ace/Thread.h>

namespace com::zarq::kvr::gateway {

void WorkerSlots::Resize(size_t n) {
  if (n < slots_.size()) {
    slots_.resize(n);
    return;
  }
  while (slots_.size() < n) slots_.push_back(std::make_unique<Slot>());
}

bool WorkerSlots::TakeBack(size_t i) {
  int state = kStopped;
  // Nobody waits for a thread that has not left its loop: it goes on.
  return slots_[i]->state.compare_exchange_strong(state, kWorking, std::memory_order_acq_rel) ||
         state == kWorking;
}

int WorkerSlots::Spawn(size_t i, ACE_THR_FUNC func, void* arg) {
  Slot& slot = *slots_[i];
  // A thread that left its loop ends without waiting for anything.
  if (slot.state.load(std::memory_order_acquire) == kLeft) {
    ACE_Thread_Manager::instance()->join(slot.id);
  }
  // Working before the spawn, so the new thread's first KeepWorking already returns true.
  slot.state.store(kWorking, std::memory_order_release);
  const int ret = ACE_Thread_Manager::instance()->spawn(
      func, arg, THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED, &slot.id);
  if (ret < 0) {
    slot.state.store(kEmpty, std::memory_order_release);
    return ret;
  }
  return 0;
}

bool WorkerSlots::KeepWorking(size_t i) {
  Slot& slot = *slots_[i];
  int state = slot.state.load(std::memory_order_acquire);
  if (state == kWorking) return true;
  state = kStopped;
  // Only the thread itself turns stopped into left. A failed exchange leaves the current state in
  // `state`, and that state is working when TakeBack won the race.
  if (slot.state.compare_exchange_strong(state, kLeft, std::memory_order_acq_rel)) return false;
  return state == kWorking;  // taken back
}

void WorkerSlots::StopAll() {
  for (auto& slot : slots_) {
    int state = kWorking;
    slot->state.compare_exchange_strong(state, kStopped, std::memory_order_acq_rel);
  }
}

void WorkerSlots::JoinStopped() {
  const ACE_thread_t self = ACE_Thread::self();
  for (auto& slot : slots_) {
    const int state = slot->state.load(std::memory_order_acquire);
    if (state != kStopped && state != kLeft) continue;
    if (ACE_OS::thr_equal(slot->id, self)) continue;
    ACE_Thread_Manager::instance()->join(slot->id);
    slot->state.store(kEmpty, std::memory_order_release);
  }
}

}  // namespace com::zarq::kvr::gateway
