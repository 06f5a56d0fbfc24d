#ifndef KVR_PROCESS_LIFETIME_PROCESS_STATE_H
#define KVR_PROCESS_LIFETIME_PROCESS_STATE_H

#include <functional>

namespace com::zarq::kvr::gateway {

// Where the process stands with the library: one value answers whether it was ever set up,
// whether it is set up now, and which transition is under way. It changes only through a
// SetUpCall (its first one) and a ProcessTransition (init_env's or fini_env's), one at a time:
//
//   kNeverSetUp --SetUpCall--> kUninitialised
//   kUninitialised --init_env--> kInitialising --> kRunning
//   kRunning --init_env again--> kReinitialising --> kRunning
//   kRunning --fini_env--> kEnding --> kUninitialised
//   in the child of a fork: from every state but kNeverSetUp --> kForkedChild (for good); the
//   child of a process that never set up stays kNeverSetUp, and may set up on its own.
//
// A transition that does not finish goes back to the state it began in. Only kRunning and
// kReinitialising make clients, start logins and threads. Before the first init_env and after
// fini_env the socket library and ACE's thread bookkeeping are not set up (a thread started then
// crashes in it); in the child of a fork the clients are the parent's, whose threads do not
// exist there, so nothing of them may be touched, not even to end them, and no wait of the child
// is for another thread (may_wait_for answers no).
//
// Threads: any thread reads the state. The state's lock is held only for short sections that wait
// for nobody and write nothing: to look at and change the state, and across a step that a fork
// must not split (run_unforked); never across the rest of a transition's work (a fini waits for
// callbacks there, which may fork or log; a console line waits for its reader): so a fork, which
// holds the lock to see a settled state (platform/fork_locks.h), never waits for more than such a
// section.
enum class ProcessState {
  kNeverSetUp,
  kUninitialised,
  kInitialising,
  kRunning,
  kReinitialising,
  kEnding,
  kForkedChild,
};

ProcessState process_state();
// kRunning or kReinitialising: the set-up is there, clients may be made.
bool process_running();

// One transition, from its making until finish(). Made, it waits while another is under way
// (a second fini for the first, an init for a fini), then begins when the state allows: init_env
// from kUninitialised or kRunning, fini_env from kRunning. A thread that may not wait for a
// thread that runs callbacks does not wait for a fini (which waits for them): it is refused.
class ProcessTransition {
 public:
  enum class Kind { kInit, kFini };
  explicit ProcessTransition(Kind kind);
  // A transition that began and was not finished leaves the state as it found it.
  ~ProcessTransition();
  ProcessTransition(const ProcessTransition&) = delete;
  ProcessTransition& operator=(const ProcessTransition&) = delete;

  // Whether it began; without it, nothing may be changed.
  explicit operator bool() const { return begun_; }
  // Whether it did not begin because a fini was under way and this thread may not wait for it.
  bool refused() const { return refused_; }
  // Runs `step` holding the state's lock, so that no fork comes in its middle: for a step that
  // leaves a library half set up or half ended while under way (ACE's set-up and end, the TLS
  // context's set-up), whose exit handlers a child would run on what is half made, under locks a
  // thread of the parent held. The step waits for nobody and writes nothing (no log line, no
  // console note): what it has to say is said after it.
  void run_unforked(const std::function<void()>& step);
  // The work is done: kRunning after an init, kUninitialised after a fini.
  void finish();

 private:
  void settle(ProcessState state);

  const Kind kind_;
  ProcessState from_ = ProcessState::kUninitialised;
  bool begun_ = false;
  bool refused_ = false;
};

// A call that sets up or ends the process's set-up (init_env, fini_env and the front ends' own)
// begins on this thread: kNeverSetUp becomes kUninitialised. From then on the child of a fork is
// a forked child, whatever the state: such a call may hold locks of its own that no transition
// covers (the property table's, the front end's registrations), and a set-up that ended leaves
// libraries behind that are the parent's.
class SetUpCall {
 public:
  SetUpCall();
  SetUpCall(const SetUpCall&) = delete;
  SetUpCall& operator=(const SetUpCall&) = delete;
};

}  // namespace com::zarq::kvr::gateway

#endif
