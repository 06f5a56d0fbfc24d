#include "process/lifetime/process_state.h"

#include <atomic>
#include <mutex>

#include "platform/mutex.h"
#include "platform/process_wide.h"
#include "process/lifetime/wait_rule.h"

namespace com::zarq::kvr::gateway {

namespace {

// Changed only under the state's lock; read without it.
std::atomic<ProcessState> g_state{ProcessState::kNeverSetUp};

// The state's lock, and the condition on which a transition waits for the one under way.
struct StateLock : platform::Mutex {
  platform::CondVar settled;
};

bool under_way(ProcessState state) {
  return state == ProcessState::kInitialising || state == ProcessState::kReinitialising ||
         state == ProcessState::kEnding;
}

StateLock* renew_in_child(StateLock&) {
  // A set-up that was running, ending, being made or ever made is the parent's: what it left
  // behind (locks of its own, the libraries it set up) is not the child's to take. The child of
  // a process that never set up may set up on its own.
  if (g_state.load() != ProcessState::kNeverSetUp) g_state.store(ProcessState::kForkedChild);
  // A lock and a condition of its own, waited for by nobody: the old condition still counts the
  // parent's waiters, which do not exist here.
  return new StateLock();
}

// Never destroyed: a fini may run from an exit handler. The forking thread holds it across the
// fork, so the child finds the state as one transition left it, never half-changed; no section
// under the lock waits for anybody.
StateLock& state_lock() {
  return platform::ProcessWide<platform::ForkLock::kProcessState, StateLock,
                               platform::AtFork::kHoldThenRenew, renew_in_child>::get();
}

}  // namespace

ProcessState process_state() { return g_state.load(); }

bool process_running() {
  const ProcessState state = g_state.load();
  return state == ProcessState::kRunning || state == ProcessState::kReinitialising;
}

ProcessTransition::ProcessTransition(Kind kind) : kind_(kind) {
  StateLock& l = state_lock();
  std::unique_lock<platform::Mutex> lock(l);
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
  std::lock_guard<platform::Mutex> lock(state_lock());
  step();
}

void ProcessTransition::finish() {
  settle(kind_ == Kind::kInit ? ProcessState::kRunning : ProcessState::kUninitialised);
}

void ProcessTransition::settle(ProcessState state) {
  begun_ = false;
  StateLock& l = state_lock();
  {
    std::lock_guard<platform::Mutex> lock(l);
    // Forked in the middle of its work (the host's code ran on this thread), this is a child
    // for good.
    if (g_state.load() != ProcessState::kForkedChild) g_state.store(state);
  }
  l.settled.notify_all();
}

SetUpCall::SetUpCall() {
  std::lock_guard<platform::Mutex> lock(state_lock());
  if (g_state.load() == ProcessState::kNeverSetUp) g_state.store(ProcessState::kUninitialised);
}

}  // namespace com::zarq::kvr::gateway
