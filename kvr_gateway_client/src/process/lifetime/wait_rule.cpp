#include "process/lifetime/wait_rule.h"

#include <unistd.h>

#include <cassert>
#include <cstdint>

#include "platform/fork_count.h"
#include "platform/held_locks.h"
#include "process/lifetime/process_state.h"

namespace com::zarq::kvr::gateway {

namespace {

thread_local ThreadKind t_kind = ThreadKind::kHost;
thread_local int t_callbacks = 0;
thread_local const CallbackScope* t_innermost = nullptr;
thread_local int t_ends = 0;
thread_local int t_client_holds = 0;
// The forks seen when the library started the calling thread (fork_count.h).
thread_local uint64_t t_forks = 0;

}  // namespace

void set_thread_kind(ThreadKind kind) {
  t_kind = kind;
  t_forks = platform::forks_since_load();
}

bool may_wait_for(Waitee waitee) {
  // In a forked child only the forking thread goes on: any other thread waited for, any count
  // one of them would bring down, is the parent's and never ends here.
  if (process_state() == ProcessState::kForkedChild) return false;
  switch (waitee) {
    case Waitee::kQuietThread:
      return t_kind != ThreadKind::kQuiet;
    case Waitee::kCallbackThread:
      return (t_kind == ThreadKind::kHost && t_callbacks == 0) || t_kind == ThreadKind::kDeferred ||
             t_ends > 0;
    case Waitee::kRetiredClients:
      return t_kind == ThreadKind::kHost && t_callbacks == 0 && t_client_holds == 0;
  }
  return false;
}

CallbackScope::CallbackScope(const void* owner) : owner_(owner), outer_(t_innermost) {
  // The host's code may take a lock of the host's that another thread holds while it waits for a
  // lock of the library's: none may be held here.
  assert(platform::held_locks() == 0);
  // An end that waits for what may be waiting for this code.
  assert(t_ends == 0);
  ++t_callbacks;
  t_innermost = this;
}

CallbackScope::~CallbackScope() {
  t_innermost = outer_;
  if (--t_callbacks > 0 || t_kind == ThreadKind::kHost) return;
  // The host's code returns into a thread of the library. In the child of a fork made inside
  // that code, this thread is the child's only one, and what its loop waits for (its queue, its
  // link, the next log line) is the parent's: the thread ends here, and with it the child, as
  // a process whose last thread ends. With _exit(0): no C++ unwinding, since the frames below
  // belong to objects of the parent's, and no exit handler, since the host's, the TLS library's
  // or ACE's may wait for a lock that a thread of the parent held at the fork, and flushing the
  // inherited stdio buffers would write the parent's pending output a second time.
  if (platform::forks_since_load() != t_forks) _exit(0);
}

bool inside_callback_of(const void* owner) {
  for (const CallbackScope* scope = t_innermost; scope != nullptr; scope = scope->outer_) {
    if (scope->owner_ == owner) return true;
  }
  return false;
}

EndScope::EndScope() { ++t_ends; }

EndScope::~EndScope() { --t_ends; }

void add_client_hold() { ++t_client_holds; }

void drop_client_hold() {
  // A hold is let go of on the thread that took it, within its call.
  assert(t_client_holds > 0);
  --t_client_holds;
}

}  // namespace com::zarq::kvr::gateway
