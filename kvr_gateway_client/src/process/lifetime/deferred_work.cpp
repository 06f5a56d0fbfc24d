#include "process/lifetime/deferred_work.h"

#include <ace/Thread_Manager.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "process/lifetime/env_state.h"

namespace com::zarq::kvr::gateway {

namespace {

struct Task {
  void (*work)(void*);
  void* arg;
};

// Threads of deferred work not joined yet. Each is joined by one waiter; the others wait until
// none is left.
struct Pending {
  std::mutex mutex;
  std::condition_variable joined;
  std::vector<ACE_thread_t> unjoined;
  int running = 0;  // spawned and not joined yet
};

Pending& pending() {
  static Pending* p = new Pending();  // never destroyed: a work may end during process exit
  return *p;
}

ACE_THR_FUNC_RETURN run_task(void* arg) {
  const Task task = *static_cast<Task*>(arg);
  delete static_cast<Task*>(arg);
  task.work(task.arg);
  return 0;
}

void join_thread(void* arg) {
  const ACE_thread_t id = *static_cast<ACE_thread_t*>(arg);
  delete static_cast<ACE_thread_t*>(arg);
  ACE_Thread_Manager::instance()->join(id);
}

}  // namespace

bool run_deferred(void (*work)(void*), void* arg) {
  if (env_state() == EnvState::kEnded) return false;
  auto* task = new Task{work, arg};
  Pending& p = pending();
  std::lock_guard<std::mutex> lock(p.mutex);
  ACE_thread_t id{};
  if (ACE_Thread_Manager::instance()->spawn(run_task, task, THR_NEW_LWP | THR_JOINABLE, &id) ==
      -1) {
    delete task;
    return false;
  }
  p.unjoined.push_back(id);
  ++p.running;
  return true;
}

bool join_deferred(ACE_thread_t id) {
  auto* arg = new ACE_thread_t(id);
  if (run_deferred(join_thread, arg)) return true;
  delete arg;
  return false;
}

void wait_deferred() {
  Pending& p = pending();
  std::unique_lock<std::mutex> lock(p.mutex);
  while (p.running > 0) {
    if (p.unjoined.empty()) {
      p.joined.wait(lock);
      continue;
    }
    const ACE_thread_t id = p.unjoined.back();
    p.unjoined.pop_back();
    lock.unlock();
    ACE_Thread_Manager::instance()->join(id);
    lock.lock();
    --p.running;
    p.joined.notify_all();
  }
}

}  // namespace com::zarq::kvr::gateway
