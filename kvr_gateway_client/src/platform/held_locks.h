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

inline int held_locks() { return t_held_locks; }

inline void count_lock() { ++t_held_locks; }

inline void count_unlock() { --t_held_locks; }

}  // namespace com::zarq::kvr::gateway::platform

#endif
