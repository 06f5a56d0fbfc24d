#include "module/fork_handler.h"

#include <Python.h>
#include <jansson.h>
#include <pthread.h>

#include <atomic>
#include <mutex>

#include "json/json_layout.h"
#include "module/exit_gate.h"
#include "module/front_settings.h"
#include "module/main_thread_exit.h"
#include "module/python_thread_state.h"
#include "module/query_result_buffer.h"
#include "module/query_turn.h"

namespace com::zarq::kvr::python {

namespace {

std::atomic<uint64_t> forks{0};

// The held locks, in the order the forking thread takes them; asked for at each fork, since
// their owners make them at load in an order of their own.
using LockOf = std::mutex& (*)();
const LockOf held[] = {settings_lock, QueryResultBuffer::RegistryLock, JsonLayouts::SharedLock};

void before_fork() {
  for (LockOf lock : held) lock().lock();
}

void release_held() {
  for (auto lock = std::rbegin(held); lock != std::rend(held); ++lock) (*lock)().unlock();
}

void in_forked_child() {
  release_held();
  forget_other_threads();
  exit_gate_forked();
  query_turn_forked();
  main_thread_forked();
  forks.fetch_add(1);
}

}  // namespace

bool install_fork_handler() {
  // jansson seeds its hash tables on first use, and a thread that comes second spins until the
  // first has seeded them: seeded here, before any thread of the module.
  json_object_seed(0);
  if (pthread_atfork(before_fork, release_held, in_forked_child) != 0) {
    PyErr_SetString(PyExc_ImportError, "cannot register the module's fork handler");
    return false;
  }
  return true;
}

uint64_t forks_seen() { return forks.load(); }

}  // namespace com::zarq::kvr::python
