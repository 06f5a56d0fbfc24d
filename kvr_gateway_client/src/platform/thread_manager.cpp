#include "platform/thread_manager.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/clock.h"

namespace com::zarq::kvr::gateway::platform {

namespace {

ACE_Thread_Manager& manager() {
  static ACE_Thread_Manager* const m = new ACE_Thread_Manager();
  return *m;
}

// Starts that passed the exit's check and whose thread has not entered its function yet (it is
// being made, or is inside ACE's adapter). With the exit's mark, sequentially consistent: either
// a start sees the mark, or the exit sees the start.
std::atomic<int> g_starting{0};
std::atomic<bool> g_exiting{false};

// A new thread's function, from its starter to the thread.
struct Start {
  ACE_THR_FUNC func;
  void* arg;
};

ACE_THR_FUNC_RETURN enter(void* arg) {
  const Start start = *static_cast<Start*>(arg);
  delete static_cast<Start*>(arg);
  // Past ACE's adapter: nothing ACE ends at exit is needed any more to get here.
  g_starting.fetch_sub(1);
  return start.func(start.arg);
}

// However long a start under way takes (a busy machine), its thread passes ACE's adapter before
// ACE's teardown begins: it needs nothing of the exiting thread's to get there, and would crash in
// what the teardown ended.
void refuse_starts_at_exit() {
  g_exiting.store(true);
  while (g_starting.load() != 0) sleep_ms(1);
}

// A start under way at a fork is a thread of the parent's: the child's exit waits for none.
void forget_starts_in_child() { g_starting.store(0); }

[[maybe_unused]] const int g_exit_watch =
    (std::atexit(refuse_starts_at_exit), pthread_atfork(nullptr, nullptr, forget_starts_in_child));

}  // namespace

int start_thread(ACE_THR_FUNC func, void* arg, ACE_thread_t* id) {
  g_starting.fetch_add(1);
  auto* start = g_exiting.load() ? nullptr : new (std::nothrow) Start{func, arg};
  if (start == nullptr ||
      manager().spawn(enter, start, THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED, id) == -1) {
    delete start;
    g_starting.fetch_sub(1);
    return -1;
  }
  return 0;
}

void join_thread(ACE_thread_t id) { manager().join(id); }

bool exit_begun() { return g_exiting.load(); }

}  // namespace com::zarq::kvr::gateway::platform
