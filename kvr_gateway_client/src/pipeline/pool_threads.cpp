#include "pipeline/pool_threads.h"

#include <ace/Thread.h>

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

int PoolThreads::Spawn(ACE_THR_FUNC func, void* arg) {
  ACE_thread_t id{};
  ACE_hthread_t handle{};
  const int ret = ACE_Thread_Manager::instance()->spawn(
      func, arg, THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED, &id, &handle);
  if (ret < 0) return ret;
  ids_.push_back(id);
  handles_.push_back(handle);
  return 0;
}

void PoolThreads::JoinAll() {
  ACE_Thread_Manager* manager = ACE_Thread_Manager::instance();
  const ACE_thread_t self = ACE_Thread::self();
  for (; joined_ < ids_.size(); ++joined_) {
    // The calling thread stays known to the manager, which joins it when it shuts down.
    if (!ACE_OS::thr_equal(ids_[joined_], self)) manager->join(ids_[joined_]);
  }
}

void PoolThreads::Forget() {
  ids_.clear();
  handles_.clear();
  joined_ = 0;
}

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
