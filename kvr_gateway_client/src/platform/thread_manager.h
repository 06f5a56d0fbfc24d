#ifndef KVR_PLATFORM_THREAD_MANAGER_H
#define KVR_PLATFORM_THREAD_MANAGER_H

#include <ace/Thread_Manager.h>

namespace com::zarq::kvr::gateway::platform {

// The thread manager every thread of the library is started and joined through: made on first
// use (thread-safe) and never destroyed. ACE's own singleton goes with ACE's object manager at
// the process's exit, which may come while a session the host left running still has threads
// that use their records in it.
//
// Threads: any thread.
ACE_Thread_Manager& thread_manager();

}  // namespace com::zarq::kvr::gateway::platform

#endif
