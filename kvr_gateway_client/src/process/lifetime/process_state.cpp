#include "process/lifetime/process_state.h"

#include <atomic>
#include <mutex>

#include "platform/fork_locks.h"
#include "platform/mutex.h"
#include "process/lifetime/wait_rule.h"

namespace com::zarq::kvr::gateway {

namespace {

// Changed only under the state's lock; read without it.
std::atomic<ProcessState> g_state{ProcessState::kNeverSetUp};

// The state's lock, and the condition on which a transition waits for the one under way.
struct StateLock {
  platform::Mutex mutex;
  platform::CondVar settled;
};

// Never destroyed: a fini may run from an exit handler. A forked child gets one of its own.
StateLock*& state_lock_slot() {
  static StateLock* l = new StateLock();
  return l;
}

StateLock& state_lock() { return *state_lock_slot(); }

bool under_way(ProcessState state) {
  return state == ProcessState::kInitialising || state == ProcessState::kReinitialising ||
         state == ProcessState::kEnding;
}

// The forking thread holds the state's lock across the fork, so the child finds the state as one
// transition left it, never half-changed; no section under the lock waits for anybody.
void hold_for_fork() { state_lock().mutex.lock(); }

void release_after_fork() { state_lock().mutex.unlock(); }

void renew_in_child() {
  // A set-up that was running, ending, being made or ever made is the parent's: what it left
  // behind (locks of its own, the libraries it set up) is not the child's to take. The child of
  // a process that never set up may set up on its own.
  if (g_state.load() != ProcessState::kNeverSetUp) g_state.store(ProcessState::kForkedChild);
  // A lock and a condition of its own, free and waited for by nobody: the old condition still
  // counts the parent's waiters, which do not exist here. The old lock, which this thread took
  // before the fork, is left behind.
  state_lock_slot() = new StateLock();
  platform::count_unlock();
}

[[maybe_unused]] const int g_fork_steps = platform::at_fork(
    platform::ForkLock::kProcessState, {hold_for_fork, release_after_fork, renew_in_child});

}  // namespace

ProcessState process_state() { return g_state.load(); }

bool process_running() {
  const ProcessState state = g_state.load();
  return state == ProcessState::kRunning || state == ProcessState::kReinitialising;
}

ProcessTransition::ProcessTransition(Kind kind) : kind_(kind) {
  StateLock& l = state_lock();
  std::unique_lock<platform::Mutex> lock(l.mutex);
  while (under_way(g_state.load())) {
    // A fini waits for the callbacks under way, and this thread may be inside one of them.
    if (g_state.load() == ProcessState::kEnding && !may_wait_for(Waitee::kCallbackThread)) {
      refused_ = true;
      return;
    }
    l.settled.wait(lock);
  }
  // A transition is set-up work itself: undone, it leaves the process set up before.
  const ProcessState now = g_state.load();
  from_ = now == ProcessState::kNeverSetUp ? ProcessState::kUninitialised : now;
  ProcessState during = from_;
  if (kind == Kind::kInit && from_ == ProcessState::kUninitialised) {
    during = ProcessState::kInitialising;
  } else if (kind == Kind::kInit && from_ == ProcessState::kRunning) {
    during = ProcessState::kReinitialising;
  } else if (kind == Kind::kFini && from_ == ProcessState::kRunning) {
    // From here no client is made and no login starts.
    during = ProcessState::kEnding;
  } else {
    return;
  }
  begun_ = true;
  g_state.store(during);
}

ProcessTransition::~ProcessTransition() {
  if (begun_) settle(from_);
}

void ProcessTransition::run_unforked(const std::function<void()>& step) {
  std::lock_guard<platform::Mutex> lock(state_lock().mutex);
  step();
}

void ProcessTransition::finish() {
  settle(kind_ == Kind::kInit ? ProcessState::kRunning : ProcessState::kUninitialised);
}

void ProcessTransition::settle(ProcessState state) {
  begun_ = false;
  StateLock& l = state_lock();
  {
    std::lock_guard<platform::Mutex> lock(l.mutex);
    // Forked in the middle of its work (the host's code ran on this thread), this is a child
    // for good.
    if (g_state.load() != ProcessState::kForkedChild) g_state.store(state);
  }
  l.settled.notify_all();
}

SetUpCall::SetUpCall() {
  std::lock_guard<platform::Mutex> lock(state_lock().mutex);
  if (g_state.load() == ProcessState::kNeverSetUp) g_state.store(ProcessState::kUninitialised);
}

}  // namespace com::zarq::kvr::gateway
