#include "module/main_thread_exit.h"

#include <pthread.h>

#include <csignal>

#include "module/python_exception.h"

namespace com::zarq::kvr::python {

namespace {

// Guarded by the interpreter lock, as the rest here.
pthread_t main_thread{};
bool main_thread_known = false;
// The exception waiting to be raised in the main thread.
PythonException waiting;
// A SIGINT was sent and the main thread has not run Python code since.
bool interrupt_sent = false;
PyObject* wake_handler = nullptr;

// Raises the waiting exception, if any: false when one is now pending.
bool raise_waiting() {
  if (!waiting) return true;
  waiting.Restore();
  return false;
}

// The wake signal's handler, called by the interpreter on the main thread (signum, frame).
PyObject* on_wake_signal(PyObject*, PyObject*) {
  if (!raise_waiting()) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef wake_method = {"_kvr_gateway_client_wake", on_wake_signal, METH_VARARGS,
                           "Raises, in the main thread, an exception that ends the program."};

// The signal that wakes the main thread.
int wake_signal() { return SIGRTMAX; }

// Run by the main thread when it next runs Python code.
int in_main_thread(void*) {
  interrupt_sent = false;
  return raise_waiting() ? 0 : -1;
}

// signal.getsignal(signum): a new reference, null when it cannot be had.
PyObject* python_handler(int signum) {
  PyObject* module = PyImport_ImportModule("signal");
  PyObject* handler =
      module != nullptr ? PyObject_CallMethod(module, "getsignal", "i", signum) : nullptr;
  Py_XDECREF(module);
  if (handler == nullptr) PyErr_Clear();
  return handler;
}

// Whether the interpreter runs a handler of the program's for SIGINT (its default one among
// them), rather than ignoring it or leaving it to the system, which would end the process
// without Python's clean-up.
bool interpreter_handles_sigint() {
  PyObject* handler = python_handler(SIGINT);
  const bool handled = handler != nullptr && PyCallable_Check(handler);
  Py_XDECREF(handler);
  return handled;
}

bool wake_handler_installed() {
  if (wake_handler == nullptr) return false;
  PyObject* handler = python_handler(wake_signal());
  Py_XDECREF(handler);
  return handler == wake_handler;
}

}  // namespace

bool on_main_thread() { return main_thread_known && pthread_equal(main_thread, pthread_self()); }

void main_thread_forked() { main_thread = pthread_self(); }

void raise_in_main_thread(PythonException exception) {
  if (!main_thread_known || waiting || interrupt_sent) {
    exception.Drop();
    return;
  }
  if (PyErr_GivenExceptionMatches(exception.type, PyExc_KeyboardInterrupt) &&
      interpreter_handles_sigint()) {
    exception.Drop();
    interrupt_sent = true;
    pthread_kill(main_thread, SIGINT);
    Py_AddPendingCall(in_main_thread, nullptr);
    return;
  }
  waiting = exception;
  Py_AddPendingCall(in_main_thread, nullptr);
  if (wake_handler_installed()) pthread_kill(main_thread, wake_signal());
}

bool prepare_main_thread_exit() {
  PyObject* threading = PyImport_ImportModule("threading");
  PyObject* main =
      threading != nullptr ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
  PyObject* ident = main != nullptr ? PyObject_GetAttrString(main, "ident") : nullptr;
  if (ident != nullptr && PyLong_Check(ident)) {
    main_thread = static_cast<pthread_t>(PyLong_AsUnsignedLong(ident));
    main_thread_known = !PyErr_Occurred();
  }
  Py_XDECREF(ident);
  Py_XDECREF(main);
  Py_XDECREF(threading);
  if (!main_thread_known) return false;

  wake_handler = PyCFunction_New(&wake_method, nullptr);
  if (wake_handler == nullptr) return false;
  // Signal handlers are installed on the main thread only; imported elsewhere, an exception
  // for the main thread waits until it runs Python code.
  if (!on_main_thread()) return true;
  PyObject* current = python_handler(wake_signal());
  PyObject* module = PyImport_ImportModule("signal");
  PyObject* system_default =
      module != nullptr ? PyObject_GetAttrString(module, "SIG_DFL") : nullptr;
  // A program that handles the signal itself keeps it. Should installing fail, the exception
  // still comes when the main thread next runs Python code.
  if (current != nullptr && system_default != nullptr &&
      PyObject_RichCompareBool(current, system_default, Py_EQ) == 1) {
    Py_XDECREF(PyObject_CallMethod(module, "signal", "iO", wake_signal(), wake_handler));
  }
  PyErr_Clear();
  Py_XDECREF(system_default);
  Py_XDECREF(module);
  Py_XDECREF(current);
  return true;
}

}  // namespace com::zarq::kvr::python
