#ifndef KVR_PLATFORM_FORK_LOCKS_H
#define KVR_PLATFORM_FORK_LOCKS_H

namespace com::zarq::kvr::gateway::platform {

// Every lock of the library's that a child of a fork may take while a thread of the parent may
// have held it at the fork, and what the fork does with it, run by one pthread_atfork handler
// registered at load. No child takes a lock that a thread of the parent may have held:
//
// - held: the forking thread takes it before the fork and lets go of it after, in the parent
//   and in the child, so that the child finds what it guards whole and the lock free. Only a
//   lock that no thread holds across a wait for another thread, a console write or the host's
//   code, and under which no other held one is taken: a fork waits at most for a short section,
//   and never for a thread that waits for it. They are taken in the order below.
// - renewed: the child makes its own and leaves the parent's behind: a lock that a thread may
//   hold across a wait (a factory's mutex, which hosts hold across their calls; the console's,
//   held while a slow reader makes room), or that guards what is the parent's alone.
//
// Threads: the steps run on the forking thread only.
enum class ForkLock {
  kProcessState,    // held, and renewed in the child with its condition (a settled state)
  kAddressMaps,     // held: the child may connect on its own
  kEncodeKey,       // held: the child keeps the key
  kVersion,         // held
  kCodePage,        // held: the converters, the child's too
  kTlsTrust,        // held: what host-made clients trust, the child's too
  kFactories,       // renewed, and the factories forgotten: hosts hold them across calls
  kClientRegistry,  // renewed, empty: the parent's clients
  kDeferredWork,    // renewed, empty: the parent's threads
  kLog,             // renewed: console (a write waits for its reader) and file (the parent's)
  kLogSink,         // renewed, empty, keeping the sink: the parent's lines and log thread
  kCount,
};

// What a fork does with one lock: `hold` before it (null for a renewed lock), `release` in the
// parent after it, `in_child` in the child (the held lock let go of, or a renewed one made).
struct ForkSteps {
  void (*hold)();
  void (*release)();
  void (*in_child)();
};

// Sets the steps of `lock`: at load only, by the lock's owner. Returns 0, for a static
// initialiser.
int at_fork(ForkLock lock, ForkSteps steps);

}  // namespace com::zarq::kvr::gateway::platform

#endif
