#ifndef KVR_PIPELINE_POOL_THREADS_H
#define KVR_PIPELINE_POOL_THREADS_H

#include <ace/Thread_Manager.h>

#include <cstddef>
#include <vector>

namespace com::zarq::kvr::gateway {

// The joinable threads of one pool, spawned through ACE's thread manager.
class PoolThreads {
 public:
  // Starts `func(arg)`; 0, or the manager's negative result when the thread cannot start.
  int Spawn(ACE_THR_FUNC func, void* arg);
  // Joins every thread not joined yet, except the calling one (a pool closed from its own
  // callback thread): that one is left running until its callback returns, and a later
  // JoinAll on another thread joins it.
  void JoinAll();
  // Forgets the joined threads; a thread left running by JoinAll stays counted.
  void Forget();
  size_t size() const { return ids_.size(); }

 private:
  std::vector<ACE_thread_t> ids_;       // every thread counted
  std::vector<ACE_thread_t> unjoined_;  // those not joined yet
};

}  // namespace com::zarq::kvr::gateway

#endif
