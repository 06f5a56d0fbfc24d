#ifndef KVR_PLATFORM_RECURSIVE_MUTEX_H
#define KVR_PLATFORM_RECURSIVE_MUTEX_H

#include <ace/Recursive_Thread_Mutex.h>

#include <mutex>  // the guards that hold it

#include "platform/held_locks.h"

namespace com::zarq::kvr::gateway::platform {

// An ACE recursive mutex that the standard guards (std::lock_guard, std::unique_lock) hold like
// any other, counted while the library holds it (held_locks.h). A host that locks it through
// ACE's own calls (a factory's mutex, lent to hosts) is not counted: its code is its own.
//
// Threads: as ACE_Recursive_Thread_Mutex.
class RecursiveMutex : public ACE_Recursive_Thread_Mutex {
 public:
  void lock() {
    acquire();
    count_lock();
  }
  void unlock() {
    release();
    count_unlock();
  }
  bool try_lock() {
    if (tryacquire() != 0) return false;
    count_lock();
    return true;
  }
};

}  // namespace com::zarq::kvr::gateway::platform

#endif
