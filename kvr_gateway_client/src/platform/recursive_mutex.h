#ifndef KVR_PLATFORM_RECURSIVE_MUTEX_H
#define KVR_PLATFORM_RECURSIVE_MUTEX_H

#include <ace/Recursive_Thread_Mutex.h>

#include <mutex>

namespace com::zarq::kvr::gateway::platform {

// An ACE recursive mutex that the standard guards (std::lock_guard, std::unique_lock) hold like
// any other, so the library locks every mutex the same way.
class RecursiveMutex : public ACE_Recursive_Thread_Mutex {
 public:
  void lock() { acquire(); }
  void unlock() { release(); }
  bool try_lock() { return tryacquire() == 0; }
};

}  // namespace com::zarq::kvr::gateway::platform

#endif
