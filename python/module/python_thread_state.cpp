#include "module/python_thread_state.h"

#include <atomic>

namespace com {
namespace zarq {
namespace kvr {
namespace python {

namespace {

std::atomic<bool> usable{false};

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

GilHold::GilHold() {
  if (!python_usable()) return;
  kept_state.keep();
  state_ = PyGILState_Ensure();
  held_ = true;
}

GilHold::~GilHold() {
  if (held_) PyGILState_Release(state_);
}

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com
