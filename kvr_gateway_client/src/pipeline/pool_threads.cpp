/*
 * Tracks joinable threads spawned through the ACE thread manager in two lists: ids_ counts every
 * thread, and unjoined_ holds those not joined yet. JoinAll skips the calling thread and keeps it
 * in unjoined_ for a later call.
 */
#include "pipeline/pool_threads.h"

#include <ace/Thread.h>

namespace com::zarq::kvr::gateway {

int PoolThreads::Spawn(ACE_THR_FUNC func, void* arg) {
  ACE_thread_t id{};
  const int ret = ACE_Thread_Manager::instance()->spawn(
      func, arg, THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED, &id);
  if (ret < 0) return ret;
  ids_.push_back(id);
  unjoined_.push_back(id);
  return 0;
}

void PoolThreads::JoinAll() {
  ACE_Thread_Manager* manager = ACE_Thread_Manager::instance();
  const ACE_thread_t self = ACE_Thread::self();
  std::vector<ACE_thread_t> left;
  for (const ACE_thread_t id : unjoined_) {
    if (ACE_OS::thr_equal(id, self)) {
      left.push_back(id);
    } else {
      manager->join(id);
    }
  }
  unjoined_.swap(left);
}

void PoolThreads::Forget() { ids_ = unjoined_; }

}  // namespace com::zarq::kvr::gateway
