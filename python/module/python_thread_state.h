#ifndef KVR_PYTHON_MODULE_PYTHON_THREAD_STATE_H
#define KVR_PYTHON_MODULE_PYTHON_THREAD_STATE_H

#include <Python.h>

namespace com::zarq::kvr::python {

// Whether native threads may still call into the interpreter: true from the module's import
// until the exit hook has logged out; false once the interpreter finalizes.
bool python_usable();
// Called by the module's import and by its exit hook, holding the interpreter lock.
void set_python_usable(bool usable);
// Waits, without the interpreter lock, until the holds that other threads took are given back
// (the exit hook, after it has made the interpreter unusable: no new hold starts then).
void wait_for_other_holds();
// In the child of a fork, where only the forking thread goes on: the holds of the parent's
// other threads will never be given back.
void forget_other_threads();

// Holds the interpreter lock for a scope, on any thread. A native thread that meets Python here
// for the first time gets a thread state that it keeps until it ends (making one per call costs
// far more than the call itself); the state is given back when the thread ends, as long as the
// interpreter is still usable. Holds nothing when the interpreter is not usable, or stops being
// usable while the lock is waited for: a thread that ran Python code once the interpreter
// finalizes would be ended inside it (Python 3.11 ends it when it asks for the lock), unwinding
// by force through frames that ask for the lock again.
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

}  // namespace com::zarq::kvr::python

#endif
