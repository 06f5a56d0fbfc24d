#include "module/exit_hook.h"

#include <Python.h>

#include "kvr_gateway/client_factory.h"
#include "module/exit_gate.h"
#include "module/failure_reports.h"
#include "module/main_thread_exit.h"
#include "module/python_thread_state.h"
#include "vantrel_query/query_settings.h"

namespace com::zarq::kvr::python {

namespace {

PyObject* at_interpreter_exit(PyObject*, PyObject*) {
  // The client's threads finish their calls into Python, so the lock must be free meanwhile.
  // Daemon threads may call in meanwhile and after: the gate is shut first, so the client
  // ended here is the last one. No query client's sign-on starts from here on, a token
  // refresh's neither: the query-service requests under way end after those under way.
  Py_BEGIN_ALLOW_THREADS query::end_query_sign_ons();
  close_exit_gate();
  gateway::ClientFactory::Uninstance();
  Py_END_ALLOW_THREADS take_signals_at_exit();
  end_failure_reports();
  // No call into Python starts from here on (set under the lock, which GilHold checks again);
  // those under way on other threads end before the interpreter finalizes.
  set_python_usable(false);
  Py_BEGIN_ALLOW_THREADS wait_for_other_holds();
  Py_END_ALLOW_THREADS Py_RETURN_NONE;
}

PyMethodDef exit_hook_method = {"_kvr_gateway_client_exit", at_interpreter_exit, METH_NOARGS,
                                nullptr};

}  // namespace

bool install_exit_hook() {
  set_python_usable(true);
  PyObject* atexit = PyImport_ImportModule("atexit");
  if (atexit == nullptr) return false;
  PyObject* hook = PyCFunction_New(&exit_hook_method, nullptr);
  PyObject* result = hook != nullptr ? PyObject_CallMethod(atexit, "register", "O", hook) : nullptr;
  Py_XDECREF(result);
  Py_XDECREF(hook);
  Py_DECREF(atexit);
  return result != nullptr;
}

}  // namespace com::zarq::kvr::python
