#include "process/lifetime/process_state.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "platform/mutex.h"
#include "process/lifetime/wait_rule.h"

namespace com::zarq::kvr::gateway {

namespace {

std::atomic<ProcessState> g_state{ProcessState::kUninitialised};
// Whether a SetUpCall ever began in this process.
std::atomic<bool> g_ever_set_up{false};

// The state's lock, and whether a transition is under way. g_state changes only under the lock.
struct Transitions {
  platform::Mutex mutex;
  platform::CondVar settled;
  bool under_way = false;
};

// Never destroyed: a fini may run from an exit handler. A forked child gets one of its own.
Transitions*& transitions_slot() {
  static Transitions* t = new Transitions();
  return t;
}

Transitions& transitions() { return *transitions_slot(); }

// The forking thread holds the state's lock across the fork, so the child finds the state as one
// transition left it, never half-changed; no section under the lock waits for anybody.
void before_fork() { transitions().mutex.lock(); }

void after_fork_in_parent() { transitions().mutex.unlock(); }

void after_fork_in_child() {
  // A set-up that was running, ending, being made or ever made is the parent's: what it left
  // behind (locks of its own, the libraries it set up) is not the child's to take. The child of
  // a process that never set up may set up on its own.
  if (g_state.load() != ProcessState::kUninitialised || g_ever_set_up.load()) {
    g_state.store(ProcessState::kForkedChild);
  }
  // A lock and a condition of its own, free and waited for by nobody: the old condition still
  // counts the parent's waiters, which do not exist here. The old lock, which this thread took
  // before the fork, is left behind.
  transitions_slot() = new Transitions();
  platform::count_unlock();
}

// At load, so that every fork is seen.
[[maybe_unused]] const int g_fork_watch =
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);

}  // namespace

ProcessState process_state() { return g_state.load(); }

bool process_running() { return g_state.load() == ProcessState::kRunning; }

ProcessTransition::ProcessTransition(Kind kind) : kind_(kind) {
  Transitions& t = transitions();
  std::unique_lock<platform::Mutex> lock(t.mutex);
  while (t.under_way) {
    // A fini waits for the callbacks under way, and this thread may be inside one of them.
    if (g_state.load() == ProcessState::kEnding && !may_wait_for(Waitee::kCallbackThread)) {
      refused_ = true;
      return;
    }
    t.settled.wait(lock);
  }
  from_ = g_state.load();
  begun_ = kind == Kind::kInit
               ? from_ == ProcessState::kUninitialised || from_ == ProcessState::kRunning
               : from_ == ProcessState::kRunning;
  if (!begun_) return;
  t.under_way = true;
  // From here no client is made and no login starts.
  if (kind == Kind::kFini) g_state.store(ProcessState::kEnding);
}

ProcessTransition::~ProcessTransition() {
  if (begun_) settle(from_);
}

void ProcessTransition::run_unforked(const std::function<void()>& step) {
  std::lock_guard<platform::Mutex> lock(transitions().mutex);
  step();
}

void ProcessTransition::finish() {
  settle(kind_ == Kind::kInit ? ProcessState::kRunning : ProcessState::kUninitialised);
}

void ProcessTransition::settle(ProcessState state) {
  begun_ = false;
  Transitions& t = transitions();
  {
    std::lock_guard<platform::Mutex> lock(t.mutex);
    // Forked in the middle of its work (the host's code ran on this thread), this is a child
    // for good.
    if (g_state.load() != ProcessState::kForkedChild) g_state.store(state);
    t.under_way = false;
  }
  t.settled.notify_all();
}

SetUpCall::SetUpCall() { g_ever_set_up.store(true); }

}  // namespace com::zarq::kvr::gateway
