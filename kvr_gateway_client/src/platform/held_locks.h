#ifndef KVR_PLATFORM_HELD_LOCKS_H
#define KVR_PLATFORM_HELD_LOCKS_H

namespace com::zarq::kvr::gateway::platform {

// The library's locks that the calling thread holds, counted by the library's mutex types
// (Mutex, RecursiveMutex). Host code (the handler's callbacks, the host's log sink) is entered
// only with none held, so that a host may hold a lock of its own across any call of the library
// and take it inside a callback without a deadlock.
//
// Threads: every function concerns the calling thread only.

inline thread_local int t_held_locks = 0;
inline thread_local void (*t_after_last_unlock)() = nullptr;

inline int held_locks() { return t_held_locks; }

inline void count_lock() { ++t_held_locks; }

// Runs what waits for the thread's last lock to go (see after_last_unlock) once it has gone.
inline void count_unlock() {
  if (--t_held_locks != 0 || t_after_last_unlock == nullptr) return;
  void (*const hook)() = t_after_last_unlock;
  t_after_last_unlock = nullptr;
  hook();
}

// `hook` runs on the calling thread once it holds no lock of the library's: at once when it
// holds none now.
inline void after_last_unlock(void (*hook)()) {
  if (t_held_locks == 0) {
    hook();
  } else {
    t_after_last_unlock = hook;
  }
}

}  // namespace com::zarq::kvr::gateway::platform

#endif
