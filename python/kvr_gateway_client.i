// The extension module _kvr_gateway_client and its companion kvr_gateway_client.py.
%module(directors="1") kvr_gateway_client

%{
#include <cxxabi.h>

#include <exception>

#include "module/callback_failure.h"
#include "module/exit_hook.h"
#include "module/fork_handler.h"
#include "module/handed_buffers.h"
#include "module/main_interpreter.h"
#include "module/main_thread_exit.h"
#include "module/module_functions.h"
#include "module/native_call.h"
#include "module/notify.h"
#include "module/python_handle.h"
#include "module/py_log.h"

// Every function that lets go of the interpreter lock does so through NativeCall, which is safe
// against the unwinding that ends a thread at interpreter exit (the binding layer's own guard
// asks for the lock a second time from its destructor there) and runs the native part where
// it belongs (stand_in.h).
#undef SWIG_PYTHON_THREAD_BEGIN_ALLOW
#undef SWIG_PYTHON_THREAD_END_ALLOW
#define SWIG_PYTHON_THREAD_BEGIN_ALLOW             \
  com::zarq::kvr::python::NativeCall kvr_native_call; \
  kvr_native_call.Run([&]() {
#define SWIG_PYTHON_THREAD_END_ALLOW })

// The generator's init function under another name: the module's own decides first which
// interpreter an import may make a module for (main_interpreter.h).
#undef SWIG_init
#define SWIG_init kvr_generated_init
extern "C" SWIGEXPORT PyObject* kvr_generated_init(void);
extern "C" SWIGEXPORT PyObject* PyInit__kvr_gateway_client(void) {
  return com::zarq::kvr::python::module_for_import(kvr_generated_init);
}
%}

// A method called on None would run on a null object: refused as the binding refuses a null
// reference.
%typemap(check) SWIGTYPE *self %{
  if (!$1) {
    SWIG_exception_fail(SWIG_ValueError,
                        "invalid null reference in method '$symname', argument $argnum of type '$1_type'");
  }
%}

// cdata and memmove only copy bytes; a callback reads its data with cdata, and letting go of
// the lock there would hand it to another worker in the middle of every callback.
%nothreadallow cdata_void;
%nothreadallow memmove;

%include <std_string.i>
%include <std_map.i>
// memmove into None would write to a null address.
%typemap(check) void *data %{
  if (!$1) {
    SWIG_exception_fail(SWIG_ValueError,
                        "invalid null reference in method '$symname', argument $argnum of type '$1_type'");
  }
%}
// They reach only memory that the module handed out and that is still valid (HandedBuffers):
// the data of a callback under way, a query result before python_fini_env. A length of 2**31
// or more reads nothing (cdata gives a pointer object then).
%typemap(check) size_t nelements %{
  if (arg1 && $1 <= INT_MAX &&
      !com::zarq::kvr::python::HandedBuffers::Reach("$symname", arg1, $1)) {
    SWIG_fail;
  }
%}
%typemap(check) (const void* indata, size_t inlen) %{
  if (!com::zarq::kvr::python::HandedBuffers::Reach("$symname", arg1, $2)) SWIG_fail;
%}
%include <cdata.i>
%clear void *data;
%clear size_t nelements;
%clear (const void* indata, size_t inlen);

// No native exception reaches the interpreter. A Notify method that raised while a request
// delivered on this thread, or a signal handler run while a request waited, leaves its Python
// exception pending, and the call ends with it; a KeyboardInterrupt or SystemExit that a
// callback on this thread raised comes before any other.
%exception {
  bool kvr_failed = true;
  try {
    $action
    kvr_failed = false;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (Swig::DirectorException& e) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown native failure");
  }
  if (com::zarq::kvr::python::raise_kept_exit() || kvr_failed || PyErr_Occurred()) SWIG_fail;
}

// These hand back a text the module keeps; converting it before the lock goes keeps two
// Python threads from overwriting it under each other.
%nothreadallow python_get_version;
%nothreadallow python_get_error_code_value;
%nothreadallow python_get_task_id;

%feature("director") Notify;
// Given up by its Python owner (delete_Notify): the handler no longer calls it if it was the
// receiver, and destroys it once no call is under way on it.
%feature("unref") Notify "com::zarq::kvr::python::python_handle().Destroy($this);"
%include "module/notify.h"

// Notify_Regist takes one argument: the Notify, whose Python object the handler keeps.
%typemap(in) (Notify* notify, PyObject* owner) (void* argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor(Notify *), 0);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "Notify *", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, Notify *);
  $2 = $input;
}

// A request's text is read where the str keeps its UTF-8 form (for ASCII text its own bytes,
// for other text a form the interpreter makes once and keeps), not copied: a text the state
// refuses costs nothing however long it is. None gives a null text, as the binding gives it.
%typemap(in) const char* json {
  const char* text = PyUnicode_Check($input) ? PyUnicode_AsUTF8($input) : nullptr;
  $1 = const_cast<$1_ltype>(text);
  if ($1 == nullptr && $input != Py_None) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
}
%typemap(freearg) const char* json ""

// PyLog is only a type to check: Python cannot make one.
class PyLog;
%include "module/module_functions.h"

%template(StrIntMap) std::map<std::string, int>;

// The one entry of the method table that the generator does not make by itself.
%{
static PyObject* kvr_instance_method_new(PyObject*, PyObject* args) {
  PyObject* function = nullptr;
  if (!PyArg_UnpackTuple(args, "SWIG_PyInstanceMethod_New", 1, 1, &function)) return nullptr;
  return PyInstanceMethod_New(function);
}
%}
%native(SWIG_PyInstanceMethod_New) kvr_instance_method_new;

%init %{
  if (!com::zarq::kvr::python::install_fork_handler() ||
      !com::zarq::kvr::python::install_exit_hook() ||
      !com::zarq::kvr::python::prepare_main_thread_exit()) {
    return NULL;
  }
%}

%include "docstrings.i"
