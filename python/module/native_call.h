#ifndef KVR_PYTHON_MODULE_NATIVE_CALL_H
#define KVR_PYTHON_MODULE_NATIVE_CALL_H

#include <Python.h>
#include <cxxabi.h>

#include "module/stand_in.h"

namespace com::zarq::kvr::python {

// The native part of a module function, run with the interpreter lock let go: made where the
// function lets go of the lock, and Run() with the part (the interface file puts both around
// every such call), on the stand-in when the main thread makes a Notify call the stand-in
// handed back (stand_in.h).
//
// Once the interpreter finalizes, Python 3.11 ends any other thread that asks for the lock:
// PyEval_RestoreThread calls pthread_exit, and the thread unwinds by force through this frame.
// So the lock is asked for once only, and nothing on the way out asks for it again: a second
// ask would come from a destructor during that unwind, which ends the whole process. A C++
// exception of the native part takes the lock back before it goes on to the handlers, which
// need the lock.
class NativeCall {
 public:
  NativeCall();
  // Leaves the lock as it is.
  ~NativeCall();
  NativeCall(const NativeCall&) = delete;
  NativeCall& operator=(const NativeCall&) = delete;

  // Runs `part`, then takes the lock back, also when `part` throws.
  template <typename Part>
  void Run(Part&& part) {
    try {
      run_on_native_side(part);
    } catch (abi::__forced_unwind&) {
      throw;  // the thread is being ended; the unwinding must go on
    } catch (...) {
      End();
      throw;
    }
    End();
  }

  // Takes the lock back; later calls do nothing.
  void End();

  // Whether this thread is inside the native part of a module function, whose caller an
  // exception can be handed to.
  static bool OnThisThread();

 private:
  PyThreadState* state_;
};

}  // namespace com::zarq::kvr::python

#endif
