#ifndef KVR_PROCESS_LIFETIME_WAIT_RULE_H
#define KVR_PROCESS_LIFETIME_WAIT_RULE_H

namespace com::zarq::kvr::gateway {

// Who may wait for whom: the one rule that keeps the library's threads, the host's threads and
// the host's callbacks from waiting for each other in a circle. Every wait of one thread for the
// end of another (a join, or a wait for work that joins) asks may_wait_for first; where the
// answer is no, that work goes to a thread of deferred work (deferred_work.h), which nothing
// ever waits for while holding anything. docs/THREADS.md gives the rule's reasons.
//
// Threads: every function here concerns the calling thread only.

// What a thread is. The library sets it first thing on each thread it starts; any other thread
// is the host's.
enum class ThreadKind {
  kHost,
  // The receive thread and the decompress and dispatch stages: they run no code of the host's
  // and wait for no other thread, so any other thread may wait for them.
  kQuiet,
  // The heartbeat thread and the workers: they run the host's callbacks, which may wait for
  // anything the host likes.
  kCallbacks,
  // A thread of deferred work: it ends what others may not wait for.
  kDeferred,
};
void set_thread_kind(ThreadKind kind);

// What the calling thread would wait for.
enum class Waitee {
  // A receive or stage thread to end.
  kQuietThread,
  // A thread that runs host callbacks to end: a worker, a heartbeat thread, or a thread inside
  // a login (whose callbacks run on it) to let go of the session.
  kCallbackThread,
  // The clients that factories let go of to be destroyed: that waits, beyond their threads, for
  // every call that holds one of them (ClientLease).
  kRetiredClients,
};

// The rule. A quiet thread waits for nothing. A thread inside a callback, and any thread of the
// library but deferred work, waits for no thread that runs callbacks: that thread may be waiting
// for it (except within an EndScope). A thread that holds a client waits for no retired client:
// its own hold may be what keeps one alive. In a forked child nothing is waited for: every other
// thread is the parent's.
bool may_wait_for(Waitee waitee);

// Marks the calling thread as inside a callback into the host for the scope (nested calls
// count), a callback of `owner` when one is named (a session's: inside_callback_of). Host code is
// entered only here, with no lock of the library's held and never within an EndScope (both
// asserted). A thread of the library that the host's code returns to from the outermost scope in
// the child of a fork made since the thread started (inside that code) ends the child there:
// _exit(0).
class CallbackScope {
 public:
  explicit CallbackScope(const void* owner = nullptr);
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  friend bool inside_callback_of(const void* owner);
  const void* const owner_;
  const CallbackScope* const outer_;
};

// Whether the calling thread is inside a callback of `owner`, however deep in other callbacks.
bool inside_callback_of(const void* owner);

// The end of an object of the library's (a session the host made) that has found that nothing
// it waits for is the calling thread or inside a callback on it: for the scope, the calling
// thread waits for that object's threads and calls wherever it is (inside another object's
// callback, or on a thread of the library's), and may_wait_for(kCallbackThread) answers yes. No
// code of the host's runs within it.
class EndScope {
 public:
  EndScope();
  ~EndScope();
  EndScope(const EndScope&) = delete;
  EndScope& operator=(const EndScope&) = delete;
};

// Counts the clients the calling thread holds for a call (ClientLease takes and lets go of
// them on the thread that made the call).
void add_client_hold();
void drop_client_hold();

}  // namespace com::zarq::kvr::gateway

#endif
