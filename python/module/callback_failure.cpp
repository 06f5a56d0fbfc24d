/*
 * Routes the Python exception a Notify callback left pending: ordinary ones go to
 * report_callback_failure, while KeyboardInterrupt and SystemExit go to the main thread or, on a
 * thread running a module function, into the thread-local kept_exit that raise_kept_exit later
 * restores.
 */
#include "module/callback_failure.h"

#include "module/failure_reports.h"
#include "module/main_thread_exit.h"
#include "module/native_call.h"
#include "module/python_exception.h"

namespace com::zarq::kvr::python {

namespace {

// Only the first is kept: it is the one that ends the call.
thread_local PythonException kept_exit;

}  // namespace

std::string settle_callback_failure(const char* method, PyObject* notify,
                                    const std::string& failure) {
  if (!PyErr_Occurred()) return failure;
  if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) &&
      !PyErr_ExceptionMatches(PyExc_SystemExit)) {
    return report_callback_failure((std::string("Notify.") + method).c_str(), notify, failure);
  }
  PythonException e = PythonException::Take();
  if (!NativeCall::OnThisThread()) {
    return raise_in_main_thread(e, std::string("Notify.") + method, notify, failure);
  }
  // A second exit while one is kept is dropped; the empty return means nothing is logged.
  if (!kept_exit) {
    kept_exit = e;
  } else {
    e.Drop();
  }
  return std::string();
}

bool exit_kept() { return static_cast<bool>(kept_exit); }

bool raise_kept_exit() {
  if (!kept_exit) return false;
  kept_exit.Restore();
  return true;
}

}  // namespace com::zarq::kvr::python
