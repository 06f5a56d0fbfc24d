#ifndef KVR_PLATFORM_THREAD_MANAGER_H
#define KVR_PLATFORM_THREAD_MANAGER_H

#include <ace/Thread_Manager.h>

namespace com::zarq::kvr::gateway::platform {

// The one place where a thread of the library starts and is joined: through a thread manager
// of the library's own, made on first use and never destroyed. ACE's own singleton goes with
// ACE's object manager at the process's exit, which may come while a session the host left
// running still has threads that use their records in it.
//
// Once the process's exit has begun, no thread starts: a new thread runs ACE's thread adapter
// before its function, and the adapter uses what ACE's exit-time teardown ends (its thread
// keys, its locks). The exit is seen by an exit handler registered by this library's
// initialisers. Those run after ACE's (the library depends on ACE), and the exit runs handlers
// in the reverse order (the loader's finalisation takes a library before those it depends on),
// so the handler runs before ACE's teardown; the library is never unloaded (-z nodelete), so the
// handler runs at the exit and only then. It refuses every start from then on and waits, however
// long, for the starts already past their check, until each new thread has entered its function:
// one still in the adapter when the teardown began would crash there. Threads already running
// are left as they are, though ACE's teardown destroys locks of ACE's that they take inside ACE
// as they end or are joined (docs/THREADS.md, "Threads").
//
// Threads: any thread.

// Starts `func(arg)` on a new joinable thread, its id in *id: 0, or -1 when the thread could not
// be started or the process's exit has begun.
int start_thread(ACE_THR_FUNC func, void* arg, ACE_thread_t* id);

// Joins a thread that start_thread started.
void join_thread(ACE_thread_t id);

// Whether the process's exit has begun: start_thread refuses from then on.
bool exit_begun();

}  // namespace com::zarq::kvr::gateway::platform

#endif
