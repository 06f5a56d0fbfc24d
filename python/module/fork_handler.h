#ifndef KVR_PYTHON_MODULE_FORK_HANDLER_H
#define KVR_PYTHON_MODULE_FORK_HANDLER_H

#include <cstdint>

namespace com::zarq::kvr::python {

// What a fork does with the module's own state, in one pthread_atfork handler registered at the
// import. No child waits for what only a thread of its parent had:
// - held: the module's locks that a child's call may take (the settings', the query results'
//   registry's, the JSON layouts') are taken by the forking thread before the fork, in that
//   order, and let go of after it, in the parent and in the child, which so finds what they
//   guard whole and them free. Each guards short sections that take no other lock, make no
//   Python call and wait for no thread, so a fork waits for a short section at most.
// - made at the import, before any thread of the module, when it would be made lazily on a
//   path a child takes (jansson's hash seed).
// - forgotten in the child, where only the forking thread goes on: the interpreter holds, exit
//   gate passes and query-client turn of the parent's other threads; the forking thread is the main
//   one there. The forks are counted (forks_seen), so that a main thread that waited for its
//   stand-in in the parent stops waiting in the child (stand_in.h).
//
// Threads: the steps run on the forking thread.

// At the import; false with a Python exception set when it cannot be registered.
bool install_fork_handler();

// The forks since the import that led to this process.
uint64_t forks_seen();

}  // namespace com::zarq::kvr::python

#endif
