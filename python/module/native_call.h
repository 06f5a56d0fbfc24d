#ifndef KVR_PYTHON_MODULE_NATIVE_CALL_H
#define KVR_PYTHON_MODULE_NATIVE_CALL_H

#include <Python.h>

namespace com::zarq::kvr::python {

// The native part of a module function, run with the interpreter lock let go: made where the
// function lets go of the lock, End() where it takes it back (the interface file puts both
// around every such call).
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
