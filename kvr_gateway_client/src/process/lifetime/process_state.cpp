#include "process/lifetime/process_state.h"

#include <pthread.h>

#include <atomic>

#include "process/lifetime/wait_rule.h"

namespace com::zarq::kvr::gateway {

namespace {

std::atomic<ProcessState> g_state{ProcessState::kUninitialised};

std::mutex& transition_mutex() {
  static auto* mutex = new std::mutex();  // never destroyed: a fini may run from an exit handler
  return *mutex;
}

void in_forked_child() {
  const ProcessState parent = g_state.load();
  if (parent == ProcessState::kRunning || parent == ProcessState::kEnding) {
    g_state.store(ProcessState::kForkedChild);
  }
}

// At load, so that every fork is seen.
[[maybe_unused]] const int g_fork_watch = pthread_atfork(nullptr, nullptr, in_forked_child);

}  // namespace

ProcessState process_state() { return g_state.load(); }

bool process_running() { return g_state.load() == ProcessState::kRunning; }

ProcessTransition::ProcessTransition() : lock_(transition_mutex(), std::defer_lock) {
  // The mutex may be held by a thread the fork left behind: a child never takes it.
  if (g_state.load() == ProcessState::kForkedChild) return;
  if (may_wait_for(Waitee::kCallbackThread)) {
    lock_.lock();
  } else {
    lock_.try_lock();
  }
}

void ProcessTransition::set(ProcessState state) { g_state.store(state); }

}  // namespace com::zarq::kvr::gateway
