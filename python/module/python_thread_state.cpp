#include "module/python_thread_state.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace com::zarq::kvr::python {

namespace {

std::atomic<bool> usable{false};

// Holds taken and not yet given back, by all threads and by this one.
std::atomic<int> holds{0};
thread_local int own_holds = 0;

// The thread state a native thread keeps for its life.
class KeptThreadState {
 public:
  ~KeptThreadState() {
    if (state_ == nullptr || !python_usable()) return;
    PyEval_RestoreThread(state_);
    // The counter drops to zero: the state is cleared and deleted, the lock released.
    PyGILState_Release(PyGILState_UNLOCKED);
  }

  void keep() {
    if (checked_) return;
    checked_ = true;
    // A thread Python made, or one that already took the lock through the API, has its state.
    if (PyGILState_GetThisThreadState() != nullptr) return;
    PyGILState_Ensure();
    state_ = PyEval_SaveThread();
  }

 private:
  bool checked_ = false;
  PyThreadState* state_ = nullptr;
};

thread_local KeptThreadState kept_state;

}  // namespace

bool python_usable() { return usable.load(std::memory_order_acquire) && Py_IsInitialized(); }

void set_python_usable(bool on) { usable.store(on, std::memory_order_release); }

void wait_for_other_holds() {
  // Once, at exit: a short poll needs nothing that a fork could leave locked.
  while (holds.load(std::memory_order_acquire) != own_holds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void forget_other_threads() { holds.store(own_holds, std::memory_order_release); }

GilHold::GilHold() {
  if (!python_usable()) return;
  kept_state.keep();
  state_ = PyGILState_Ensure();
  // The exit hook turns usability off under the lock, then waits for the holds taken before.
  if (!usable.load(std::memory_order_acquire)) {
    PyGILState_Release(state_);
    return;
  }
  holds.fetch_add(1, std::memory_order_acq_rel);
  ++own_holds;
  held_ = true;
}

GilHold::~GilHold() {
  if (!held_) return;
  --own_holds;
  holds.fetch_sub(1, std::memory_order_acq_rel);
  PyGILState_Release(state_);
}

}  // namespace com::zarq::kvr::python
