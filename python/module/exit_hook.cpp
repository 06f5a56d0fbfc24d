#include "module/exit_hook.h"

#include <Python.h>
#include <pthread.h>

#include <atomic>

#include "kvr_gateway/client_factory.h"
#include "module/failure_reports.h"
#include "module/python_thread_state.h"

namespace com::zarq::kvr::python {

namespace {

// Set in the child of a fork: the client it inherited belongs to the parent, whose threads
// alone run its session; the child must leave it as it is.
std::atomic<bool> forked_child{false};

void in_forked_child() {
  forked_child.store(true, std::memory_order_release);
  forget_other_threads();
}

PyObject* at_interpreter_exit(PyObject*, PyObject*) {
  // The client's threads finish their calls into Python, so the lock must be free meanwhile.
  if (!forked_child.load(std::memory_order_acquire)) {
    Py_BEGIN_ALLOW_THREADS gateway::ClientFactory::Uninstance();
    Py_END_ALLOW_THREADS
  }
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
  if (pthread_atfork(nullptr, nullptr, in_forked_child) != 0) {
    PyErr_SetString(PyExc_ImportError, "cannot register the module's fork handler");
    return false;
  }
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
