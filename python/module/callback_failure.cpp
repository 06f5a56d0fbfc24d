#include "module/callback_failure.h"

#include "module/failure_reports.h"
#include "module/main_thread_exit.h"
#include "module/native_call.h"

namespace com::zarq::kvr::python {

namespace {

// An exception taken from the interpreter: its type, value and traceback. Only the first is
// kept: it is the one that ends the call.
struct Kept {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};
thread_local Kept kept_exit;

}  // namespace

std::string settle_callback_failure(const char* method, PyObject* notify,
                                    const std::string& failure) {
  if (!PyErr_Occurred()) return failure;
  if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) &&
      !PyErr_ExceptionMatches(PyExc_SystemExit)) {
    return report_callback_failure((std::string("Notify.") + method).c_str(), notify, failure);
  }
  Kept e;
  PyErr_Fetch(&e.type, &e.value, &e.traceback);
  PyErr_NormalizeException(&e.type, &e.value, &e.traceback);
  if (!NativeCall::OnThisThread()) {
    raise_in_main_thread(e.type, e.value, e.traceback);
  } else if (kept_exit.type == nullptr) {
    kept_exit = e;
  } else {
    Py_XDECREF(e.type);
    Py_XDECREF(e.value);
    Py_XDECREF(e.traceback);
  }
  return std::string();
}

bool exit_kept() { return kept_exit.type != nullptr; }

bool raise_kept_exit() {
  if (kept_exit.type == nullptr) return false;
  PyErr_Restore(kept_exit.type, kept_exit.value, kept_exit.traceback);
  kept_exit = Kept();
  return true;
}

}  // namespace com::zarq::kvr::python
