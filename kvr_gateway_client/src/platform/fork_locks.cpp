#include "platform/fork_locks.h"

#include <pthread.h>

namespace com::zarq::kvr::gateway::platform {

namespace {

constexpr int kLocks = static_cast<int>(ForkLock::kCount);

// Zero before any initialiser runs, so an owner may set its steps before this file's own
// initialiser registers the handler.
ForkSteps g_steps[kLocks];

void before_fork() {
  for (const ForkSteps& steps : g_steps) {
    if (steps.hold != nullptr) steps.hold();
  }
}

void after_fork_in_parent() {
  for (int i = kLocks - 1; i >= 0; --i) {
    if (g_steps[i].release != nullptr) g_steps[i].release();
  }
}

void after_fork_in_child() {
  for (int i = kLocks - 1; i >= 0; --i) {
    if (g_steps[i].in_child != nullptr) g_steps[i].in_child();
  }
}

// At load, so that every fork is seen.
[[maybe_unused]] const int g_fork_watch =
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);

}  // namespace

int at_fork(ForkLock lock, ForkSteps steps) {
  g_steps[static_cast<int>(lock)] = steps;
  return 0;
}

}  // namespace com::zarq::kvr::gateway::platform
