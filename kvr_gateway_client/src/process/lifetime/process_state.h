#ifndef KVR_PROCESS_LIFETIME_PROCESS_STATE_H
#define KVR_PROCESS_LIFETIME_PROCESS_STATE_H

#include <mutex>

namespace com::zarq::kvr::gateway {

// Where the process stands with the library. Every change goes through a ProcessTransition,
// so init_env and fini_env never run at once.
//
//   kUninitialised --init_env--> kRunning --fini_env--> kEnding --> kUninitialised
//   kRunning or kEnding --fork, in the child--> kForkedChild (for good)
//
// Only kRunning makes clients, starts logins and threads. Before the first init_env and after
// fini_env the socket library and ACE's thread bookkeeping are not set up (a thread started then
// crashes in it); in the child of a fork the clients are the parent's, whose threads do not
// exist there, so nothing of them may be touched, not even to end them.
//
// Threads: any thread reads the state; transitions are serialized.
enum class ProcessState { kUninitialised, kRunning, kEnding, kForkedChild };

ProcessState process_state();
bool process_running();

// Holds the right to change the state for its scope. A thread that may not wait for a thread
// that runs callbacks (fini_env waits for them while it holds the right) only tries to get it.
class ProcessTransition {
 public:
  ProcessTransition();
  // Whether the right was had; without it, nothing may be changed.
  explicit operator bool() const { return lock_.owns_lock(); }
  ProcessState state() const { return process_state(); }
  void set(ProcessState state);

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace com::zarq::kvr::gateway

#endif
