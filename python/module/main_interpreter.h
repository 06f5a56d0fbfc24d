#ifndef KVR_PYTHON_MODULE_MAIN_INTERPRETER_H
#define KVR_PYTHON_MODULE_MAIN_INTERPRETER_H

#include <Python.h>

namespace com::zarq::kvr::python {

// The module serves the main interpreter only. Native threads enter the interpreter through the
// PyGILState calls, which give them the main interpreter's thread states: a subinterpreter's
// Notify would be called there, against the main interpreter's modules, and after its own
// interpreter ended. The exit hook, the signal handling, the client and its receiver are the
// process's, one each.
//
// The module object for an import: the one `make` gives at the first import in the main
// interpreter, and that same object at every later import there (what the module holds is set up
// once for the process); in a subinterpreter null, with an ImportError that says why. The
// interpreter lock is held.
PyObject* module_for_import(PyObject* (*make)());

}  // namespace com::zarq::kvr::python

#endif
