#include "module/main_interpreter.h"

namespace com::zarq::kvr::python {

PyObject* module_for_import(PyObject* (*make)()) {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError,
                    "the gateway client module serves the main interpreter only, not a "
                    "subinterpreter: its callbacks run on the client's threads in the main "
                    "interpreter, and its exit hook and signal handling are the main "
                    "interpreter's");
    return nullptr;
  }
  // Never let go of: the process keeps it, as it keeps the module's native state.
  static PyObject* made = nullptr;
  if (made == nullptr) {
    made = make();
    if (made == nullptr) return nullptr;
    // The generator's definition asks the import system to copy the first module's names into
    // each later import, in any interpreter, without calling this function; it then calls it.
    PyModule_GetDef(made)->m_size = 0;
  }
  Py_INCREF(made);
  return made;
}

}  // namespace com::zarq::kvr::python
