#include "process/lifetime/deferred_work.h"

#include <ace/Thread_Manager.h>

#include <cassert>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "kvr_gateway/log.h"
#include "process/lifetime/process_state.h"

namespace com::zarq::kvr::gateway {

namespace {

struct Task {
  const void* owner;
  std::function<void()> work;
};

// The works not run yet, by owner, and the threads not joined yet. Each thread is joined by one
// waiter; the others wait until none is left.
struct Pending {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<const void*, int> running;
  std::vector<ACE_thread_t> unjoined;
  int threads = 0;  // spawned and not joined yet
};

Pending& pending() {
  static Pending* p = new Pending();  // never destroyed: a work may end during process exit
  return *p;
}

ACE_THR_FUNC_RETURN run_task(void* arg) {
  set_thread_kind(ThreadKind::kDeferred);
  Task* task = static_cast<Task*>(arg);
  task->work();
  const void* owner = task->owner;
  delete task;
  Pending& p = pending();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (--p.running[owner] == 0) p.running.erase(owner);
  }
  p.changed.notify_all();
  return 0;
}

}  // namespace

bool run_deferred(const void* owner, std::function<void()> work) {
  // ACE's thread bookkeeping exists only from init_env to the end of fini_env.
  const ProcessState state = process_state();
  if (state != ProcessState::kRunning && state != ProcessState::kEnding) return false;
  auto* task = new Task{owner, std::move(work)};
  Pending& p = pending();
  std::lock_guard<std::mutex> lock(p.mutex);
  ACE_thread_t id{};
  if (ACE_Thread_Manager::instance()->spawn(run_task, task, THR_NEW_LWP | THR_JOINABLE, &id) ==
      -1) {
    delete task;
    return false;
  }
  p.unjoined.push_back(id);
  ++p.threads;
  ++p.running[owner];
  return true;
}

bool end_now_or_later(const void* owner, Waitee waitee, std::function<void()> end) {
  if (may_wait_for(waitee)) {
    end();
    return true;
  }
  if (run_deferred(owner, std::move(end))) return true;
  error_print("cannot start a thread to end the library's threads; they are left running");
  return false;
}

void wait_deferred(const void* owner) {
  // The work may be joining a thread that runs callbacks.
  assert(may_wait_for(Waitee::kCallbackThread));
  Pending& p = pending();
  std::unique_lock<std::mutex> lock(p.mutex);
  p.changed.wait(lock, [&] { return p.running.count(owner) == 0; });
}

void wait_deferred() {
  Pending& p = pending();
  std::unique_lock<std::mutex> lock(p.mutex);
  while (p.threads > 0) {
    if (p.unjoined.empty()) {
      p.changed.wait(lock);
      continue;
    }
    const ACE_thread_t id = p.unjoined.back();
    p.unjoined.pop_back();
    lock.unlock();
    ACE_Thread_Manager::instance()->join(id);
    lock.lock();
    --p.threads;
    p.changed.notify_all();
  }
}

}  // namespace com::zarq::kvr::gateway
