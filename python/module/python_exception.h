#ifndef KVR_PYTHON_MODULE_PYTHON_EXCEPTION_H
#define KVR_PYTHON_MODULE_PYTHON_EXCEPTION_H

#include <Python.h>

namespace com::zarq::kvr::python {

// An exception taken out of the interpreter, to be raised later or dropped: its type, value and
// traceback, owned. The interpreter lock is held for each of these.
struct PythonException {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;

  // The pending exception, normalized; empty when none is pending.
  static PythonException Take() {
    PythonException e;
    PyErr_Fetch(&e.type, &e.value, &e.traceback);
    PyErr_NormalizeException(&e.type, &e.value, &e.traceback);
    return e;
  }
  // Makes it the pending exception, handing the references over.
  void Restore() {
    PyErr_Restore(type, value, traceback);
    type = value = traceback = nullptr;
  }
  void Drop() {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    type = value = traceback = nullptr;
  }
  explicit operator bool() const { return type != nullptr; }
};

}  // namespace com::zarq::kvr::python

#endif
