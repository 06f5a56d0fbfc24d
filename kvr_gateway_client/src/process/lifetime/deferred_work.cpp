#include "process/lifetime/deferred_work.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <list>
#include <mutex>

#include "kvr_gateway/log.h"
#include "platform/mutex.h"
#include "platform/process_wide.h"
#include "platform/thread_manager.h"
#include "process/lifetime/process_state.h"

namespace com::zarq::kvr::gateway {

namespace {

// One work and its thread, from its start until its thread is joined.
struct Task {
  WorkOwner owner;
  std::function<void()> work;
  ACE_thread_t id{};
  bool done = false;     // the work has run
  bool joining = false;  // a waiter, or a later work's thread, joins the thread
};

// Every work whose thread is not joined yet. A thread is joined once, by a waiter or by the
// thread of a later work as that one ends, who then takes its task off the list; the others
// wait until none is left.
struct Pending {
  platform::Mutex mutex;
  platform::CondVar changed;
  std::list<Task> tasks;
};

// Never destroyed: a work may end during process exit. A child of a fork has a list of its own,
// empty: the works and threads on it are the parent's, and a thread of the parent may have held
// the lock (starting a thread under it) or been inside the condition.
Pending& pending() {
  return platform::ProcessWide<platform::ForkLock::kDeferredWork, Pending,
                               platform::AtFork::kRenew>::get();
}

// Joins the task's thread outside the lock, then takes the task off the list; other waiters skip
// it meanwhile.
void join_task(Pending& p, std::list<Task>::iterator task,
               std::unique_lock<platform::Mutex>& lock) {
  task->joining = true;
  const ACE_thread_t id = task->id;
  lock.unlock();
  platform::join_thread(id);
  lock.lock();
  p.tasks.erase(task);
  p.changed.notify_all();
}

ACE_THR_FUNC_RETURN run_task(void* arg) {
  set_thread_kind(ThreadKind::kDeferred);
  Task& task = *static_cast<Task*>(arg);
  task.work();
  task.work = nullptr;
  Pending& p = pending();
  std::unique_lock<platform::Mutex> lock(p.mutex);
  // A thread whose work has run keeps its stack until it is joined: the threads of the works
  // that ran before this one are joined here, and this one's is left to the next work to end,
  // so that a host closing from callbacks again and again does not pile them up until their
  // owners go. A work is marked as run only after these joins, so no two threads join each other.
  for (;;) {
    auto ended = std::find_if(p.tasks.begin(), p.tasks.end(),
                              [](const Task& t) { return t.done && !t.joining; });
    if (ended == p.tasks.end()) break;
    join_task(p, ended, lock);
  }
  task.done = true;
  lock.unlock();
  p.changed.notify_all();
  return 0;
}

// Constant-initialised: an owner made at load gets its serial whatever the order of initialisation.
std::atomic<WorkOwner> g_owners{0};

}  // namespace

WorkOwner new_work_owner() { return ++g_owners; }

bool run_deferred(WorkOwner owner, std::function<void()> work) {
  // ACE's thread bookkeeping exists only from init_env to the end of fini_env.
  if (!process_running() && process_state() != ProcessState::kEnding) return false;
  Pending& p = pending();
  std::lock_guard<platform::Mutex> lock(p.mutex);
  Task& task = p.tasks.emplace_back();
  task.owner = owner;
  task.work = std::move(work);
  if (platform::start_thread(run_task, &task, &task.id) == -1) {
    p.tasks.pop_back();
    return false;
  }
  return true;
}

bool end_now_or_later(WorkOwner owner, Waitee waitee, std::function<void()> end) {
  if (may_wait_for(waitee)) {
    end();
    return true;
  }
  if (run_deferred(owner, std::move(end))) return true;
  error_print("cannot start a thread to end the library's threads; they are left running");
  return false;
}

void wait_deferred(WorkOwner owner) {
  // A forked child starts no work, and waits for no thread.
  if (process_state() == ProcessState::kForkedChild) return;
  // The work may be joining a thread that runs callbacks.
  assert(may_wait_for(Waitee::kCallbackThread));
  Pending& p = pending();
  std::unique_lock<platform::Mutex> lock(p.mutex);
  for (;;) {
    auto task = std::find_if(p.tasks.begin(), p.tasks.end(),
                             [owner](const Task& t) { return t.owner == owner; });
    if (task == p.tasks.end()) return;
    // Not run yet, or being joined by another waiter, who takes it off the list after.
    if (!task->done || task->joining) {
      p.changed.wait(lock);
      continue;
    }
    // Its work has run: joined here, so that nothing of it is left running unseen.
    join_task(p, task, lock);
  }
}

void wait_deferred() {
  Pending& p = pending();
  std::unique_lock<platform::Mutex> lock(p.mutex);
  while (!p.tasks.empty()) {
    auto task =
        std::find_if(p.tasks.begin(), p.tasks.end(), [](const Task& t) { return !t.joining; });
    if (task == p.tasks.end()) {
      p.changed.wait(lock);
      continue;
    }
    join_task(p, task, lock);
  }
}

}  // namespace com::zarq::kvr::gateway
