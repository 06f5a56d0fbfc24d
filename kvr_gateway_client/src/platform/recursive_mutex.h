#ifndef KVR_PLATFORM_RECURSIVE_MUTEX_H
#define KVR_PLATFORM_RECURSIVE_MUTEX_H

#include <ace/Recursive_Thread_Mutex.h>

#include <mutex>

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {
namespace platform {

// An ACE recursive mutex that the standard guards (std::lock_guard, std::unique_lock) hold like
// any other, so the library locks every mutex the same way.
class RecursiveMutex : public ACE_Recursive_Thread_Mutex {
 public:
  void lock() { acquire(); }
  void unlock() { release(); }
  bool try_lock() { return tryacquire() == 0; }
};

}  // namespace platform
}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
