#ifndef KVR_PYTHON_MODULE_EXIT_GATE_H
#define KVR_PYTHON_MODULE_EXIT_GATE_H

#include "kvr_gateway/client_lease.h"

namespace com::zarq::kvr::python {

// What the exit hook shuts: once it has ended the client, no call makes another one, a query
// channel or a thread. Daemon threads go on calling the module while the interpreter finalizes,
// and what they would start (a client's threads, its TLS handshake, a query channel) would run
// on under the process's exit handlers, which tear down what it uses.
//
// Threads: any thread; close_exit_gate on the thread of the exit hook.

// Whether the exit hook has begun: the module's calls then return their "not set up" answer
// at once, and a callback's KeyboardInterrupt or SystemExit is reported rather than raised in
// the main thread (main_thread_exit.h).
bool exit_begun();

// One call through the gate, counted from its check to its end: the exit hook waits for every
// one under way. False when the hook had begun: the call must then start nothing.
class GatePass {
 public:
  GatePass();
  ~GatePass();
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;

  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

// ClientLease::Create(ssl, ca_folder), held, through the gate; empty once the exit hook has
// begun. `*code` is the lease's code, or ERR_START_HANDLE_THREAD for a refusal.
gateway::ClientLease make_client(bool ssl, const char* ca_folder, int* code);

// The exit hook, before it ends the factory's client: refuses every later pass and waits for
// those under way, so that the client they make is the one the hook ends and no query channel
// is made after it. The interpreter lock must be let go (a client replaced meanwhile waits for
// its callbacks, a synchronous query-service request hands its result over under the lock).
void close_exit_gate();

// In the child of a fork, where only the forking thread goes on: the passes of the parent's
// other threads never end there.
void exit_gate_forked();

}  // namespace com::zarq::kvr::python

#endif
