#include "process/lifetime/wait_rule.h"

#include <cassert>

#include "platform/held_locks.h"
#include "process/lifetime/process_state.h"

namespace com::zarq::kvr::gateway {

namespace {

thread_local ThreadKind t_kind = ThreadKind::kHost;
thread_local int t_callbacks = 0;
thread_local int t_client_holds = 0;

}  // namespace

void set_thread_kind(ThreadKind kind) { t_kind = kind; }

bool may_wait_for(Waitee waitee) {
  // In a forked child only the forking thread goes on: any other thread waited for, any count
  // one of them would bring down, is the parent's and never ends here.
  if (process_state() == ProcessState::kForkedChild) return false;
  switch (waitee) {
    case Waitee::kQuietThread:
      return t_kind != ThreadKind::kQuiet;
    case Waitee::kCallbackThread:
      return (t_kind == ThreadKind::kHost && t_callbacks == 0) || t_kind == ThreadKind::kDeferred;
    case Waitee::kRetiredClients:
      return t_kind == ThreadKind::kHost && t_callbacks == 0 && t_client_holds == 0;
  }
  return false;
}

CallbackScope::CallbackScope() {
  // The host's code may take a lock of the host's that another thread holds while it waits for a
  // lock of the library's: none may be held here.
  assert(platform::held_locks() == 0);
  ++t_callbacks;
}

CallbackScope::~CallbackScope() { --t_callbacks; }

void add_client_hold() { ++t_client_holds; }

void drop_client_hold() {
  // A hold is let go of on the thread that took it, within its call.
  assert(t_client_holds > 0);
  --t_client_holds;
}

}  // namespace com::zarq::kvr::gateway
