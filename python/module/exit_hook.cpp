#include "module/exit_hook.h"

#include <Python.h>

#include "kvr_gateway/client_factory.h"
#include "module/python_thread_state.h"

namespace com {
namespace zarq {
namespace kvr {
namespace python {

namespace {

PyObject* at_interpreter_exit(PyObject*, PyObject*) {
  // The client's threads finish their calls into Python, so the lock must be free meanwhile.
  Py_BEGIN_ALLOW_THREADS gateway::ClientFactory::Uninstance();
  Py_END_ALLOW_THREADS set_python_usable(false);
  Py_RETURN_NONE;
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

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com
