#ifndef KVR_GATEWAY_PIPELINE_POOL_THREADS_H
#define KVR_GATEWAY_PIPELINE_POOL_THREADS_H

#include <ace/Thread_Manager.h>

#include <cstddef>
#include <vector>

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

// The joinable threads of one pool, spawned through ACE's thread manager.
class PoolThreads {
 public:
  // Starts `func(arg)`; 0, or the manager's negative result when the thread cannot start.
  int Spawn(ACE_THR_FUNC func, void* arg);
  // Joins every thread not joined yet, except the calling one (a pool closed from its own
  // callback thread), which ends by itself once its callback returns.
  void JoinAll();
  // Forgets the threads.
  void Forget();
  size_t size() const { return ids_.size(); }

 private:
  std::vector<ACE_thread_t> ids_;
  std::vector<ACE_hthread_t> handles_;
  size_t joined_ = 0;  // ids_[0, joined_) are joined already
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
