#ifndef KVR_PROCESS_LIFETIME_DEFERRED_WORK_H
#define KVR_PROCESS_LIFETIME_DEFERRED_WORK_H

#include <ace/OS_NS_Thread.h>

namespace com::zarq::kvr::gateway {

// Work handed to a thread of its own because the calling thread cannot do it itself (a client
// destroyed from one of its own callbacks would join that very thread), and a way for a later
// caller to know it is done.

// Runs `work(arg)` on a new thread; false when no thread could be started (also between fini_env
// and the next init_env).
bool run_deferred(void (*work)(void*), void* arg);

// Joins thread `id` once it ends, on a thread of its own: for a thread that destroyed the object
// that would have joined it. False when no thread could be started.
bool join_deferred(ACE_thread_t id);

// Returns once every work started so far has finished and its thread has ended. Must not be
// called from a thread that such a work waits for.
void wait_deferred();

}  // namespace com::zarq::kvr::gateway

#endif
