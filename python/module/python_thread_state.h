#ifndef KVR_PYTHON_MODULE_PYTHON_THREAD_STATE_H
#define KVR_PYTHON_MODULE_PYTHON_THREAD_STATE_H

#include <Python.h>

namespace com {
namespace zarq {
namespace kvr {
namespace python {

// Whether native threads may still call into the interpreter: true from the module's import
// until the exit hook has logged out; false once the interpreter finalizes.
bool python_usable();
// Called by the module's import and by its exit hook.
void set_python_usable(bool usable);

// Holds the interpreter lock for a scope, on any thread. A native thread that meets Python here
// for the first time gets a thread state that it keeps until it ends (making one per call costs
// far more than the call itself); the state is given back when the thread ends, as long as the
// interpreter is still usable. Holds nothing when the interpreter is not usable.
class GilHold {
 public:
  GilHold();
  ~GilHold();
  GilHold(const GilHold&) = delete;
  GilHold& operator=(const GilHold&) = delete;

  explicit operator bool() const { return held_; }

 private:
  bool held_ = false;
  PyGILState_STATE state_{};
};

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
