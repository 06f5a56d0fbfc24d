#include "module/main_thread_exit.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <utility>

#include "kvr_gateway/log.h"
#include "module/exit_gate.h"
#include "module/failure_reports.h"
#include "module/python_exception.h"

namespace com::zarq::kvr::python {

namespace {

// Guarded by the interpreter lock, as the rest here.
pthread_t main_thread{};
bool main_thread_known = false;
// The exception waiting to be raised in the main thread, and what raised it.
PythonException waiting;
std::string waiting_method;
std::string waiting_failure;
PyObject* wake_handler = nullptr;
// The real-time signal that carries the wake handler (0: none), and the system's handler the
// interpreter set for it, to tell when other code took the signal over below Python.
int wake_signal = 0;
void (*wake_system_handler)(int) = nullptr;
// The interpreter's own _signal.signal, which the module's stands in for.
PyObject* install_signal = nullptr;

// Reports `exception` as one that no caller can receive, raised by `method` once the exit had
// begun; the line for the library's log.
std::string report_after_exit_began(PythonException exception, const std::string& method,
                                    PyObject* notify, const std::string& failure) {
  exception.Restore();
  return report_callback_failure((method + ", raised after the program's exit began").c_str(),
                                 notify, failure);
}

// Raises the waiting exception, if any: false when one is now pending. Once the exit hook has
// begun it is reported instead.
bool raise_waiting() {
  if (!waiting) return true;
  PythonException exception = waiting;
  waiting = PythonException();
  if (exit_begun()) {
    // Taken out first: the report's Python calls may let another exception wait meanwhile.
    const std::string method = std::move(waiting_method);
    const std::string failure = std::move(waiting_failure);
    const std::string line = report_after_exit_began(exception, method, nullptr, failure);
    if (!line.empty()) gateway::error_print("%s", line.c_str());
    return true;
  }
  exception.Restore();
  return false;
}

// The wake signal's handler, called by the interpreter on the main thread (signum, frame).
PyObject* on_wake_signal(PyObject*, PyObject*) {
  if (!raise_waiting()) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef wake_method = {"_kvr_gateway_client_wake", on_wake_signal, METH_VARARGS,
                           "Raises, in the main thread, an exception that ends the program."};

// Run by the main thread when it next runs Python code.
int in_main_thread(void*) { return raise_waiting() ? 0 : -1; }

// signal.getsignal(signum): a new reference, null (and no exception) when it cannot be had.
PyObject* python_handler(int signum) {
  PyObject* module = PyImport_ImportModule("_signal");
  PyObject* handler =
      module != nullptr ? PyObject_CallMethod(module, "getsignal", "i", signum) : nullptr;
  Py_XDECREF(module);
  if (handler == nullptr) PyErr_Clear();
  return handler;
}

// The system's handler of `signum` (SIG_DFL, SIG_IGN or a function).
void (*system_handler(int signum))(int) {
  struct sigaction action {};
  if (sigaction(signum, nullptr, &action) != 0) return SIG_IGN;
  if ((action.sa_flags & SA_SIGINFO) != 0) {
    return reinterpret_cast<void (*)(int)>(action.sa_sigaction);
  }
  return action.sa_handler;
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

// Whether the wake handler still answers its signal: nobody installed another since, neither
// through Python nor below it.
bool wake_handler_in_place() {
  if (wake_signal == 0) return false;
  PyObject* handler = python_handler(wake_signal);
  Py_XDECREF(handler);
  return handler == wake_handler && system_handler(wake_signal) == wake_system_handler;
}

// A real-time signal the program leaves at its default, for Python and for the system alike.
bool left_at_default(int signum) {
  if (system_handler(signum) != SIG_DFL) return false;
  PyObject* handler = python_handler(signum);
  PyObject* module = PyImport_ImportModule("_signal");
  PyObject* system_default =
      module != nullptr ? PyObject_GetAttrString(module, "SIG_DFL") : nullptr;
  const bool at_default = handler != nullptr && system_default != nullptr &&
                          PyObject_RichCompareBool(handler, system_default, Py_EQ) == 1;
  PyErr_Clear();
  Py_XDECREF(system_default);
  Py_XDECREF(module);
  Py_XDECREF(handler);
  return at_default;
}

// On the main thread: puts the wake handler on the highest real-time signal the program leaves
// at its default, unless it is in place already. Without one, an exception for the main thread
// waits until it runs Python code.
void claim_wake_signal() {
  if (wake_handler_in_place()) return;
  wake_signal = 0;
  for (int signum = SIGRTMAX; signum >= SIGRTMIN; --signum) {
    if (!left_at_default(signum)) continue;
    PyObject* previous = PyObject_CallFunction(install_signal, "iO", signum, wake_handler);
    if (previous == nullptr) {
      PyErr_Clear();
      return;
    }
    Py_DECREF(previous);
    wake_signal = signum;
    wake_system_handler = system_handler(signum);
    return;
  }
}

// The module's _signal.signal: the interpreter's, after which the wake handler moves to another
// free signal if the program just took its own. Only the main thread installs handlers, so this
// runs where claiming may.
PyObject* on_install_signal(PyObject*, PyObject* args, PyObject* keywords) {
  PyObject* previous = PyObject_Call(install_signal, args, keywords);
  if (previous != nullptr) claim_wake_signal();
  return previous;
}

PyMethodDef install_method = {
    "signal", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(on_install_signal)),
    METH_VARARGS | METH_KEYWORDS,
    "signal(signalnum, handler): the interpreter's signal.signal; the gateway client module's "
    "wake handler then moves off the signal if the program took it."};

// Puts the module's _signal.signal in place of the interpreter's, whose own wrapper
// (signal.signal) calls it by name; false with a Python exception set when that fails.
bool stand_in_for_signal_install() {
  PyObject* module = PyImport_ImportModule("_signal");
  if (module == nullptr) return false;
  install_signal = PyObject_GetAttrString(module, "signal");
  PyObject* stand_in =
      install_signal != nullptr ? PyCFunction_New(&install_method, nullptr) : nullptr;
  const bool done = stand_in != nullptr && PyObject_SetAttrString(module, "signal", stand_in) == 0;
  Py_XDECREF(stand_in);
  Py_DECREF(module);
  return done;
}

}  // namespace

void take_signals_at_exit() {
  if (PyErr_CheckSignals() == 0) return;
  const std::string line =
      report_after_exit_began(PythonException::Take(), "a signal handler", nullptr,
                              "a signal handler raised at the program's exit");
  if (!line.empty()) gateway::error_print("%s", line.c_str());
}

bool on_main_thread() { return main_thread_known && pthread_equal(main_thread, pthread_self()); }

void main_thread_forked() { main_thread = pthread_self(); }

std::string raise_in_main_thread(PythonException exception, const std::string& method,
                                 PyObject* notify, const std::string& failure) {
  if (exit_begun()) return report_after_exit_began(exception, method, notify, failure);
  if (!main_thread_known) {
    exception.Drop();
    return std::string();
  }
  if (PyErr_GivenExceptionMatches(exception.type, PyExc_KeyboardInterrupt) &&
      interpreter_handles_sigint()) {
    exception.Drop();
    // To the process, as Ctrl-C sends it: the kernel offers it to the main thread first, then
    // to any thread that does not block it, and one blocked in every thread stays pending for
    // the program's sigwait. Sent to the main thread alone, it would stay pending there. Sent
    // while an earlier one is still pending, it merges into that one as a second Ctrl-C would;
    // once any thread took the earlier one, it is a SIGINT of its own.
    kill(getpid(), SIGINT);
    return std::string();
  }
  if (waiting) {
    exception.Drop();
    return std::string();
  }
  waiting = exception;
  waiting_method = method;
  waiting_failure = failure;
  Py_AddPendingCall(in_main_thread, nullptr);
  if (wake_handler_in_place()) pthread_kill(main_thread, wake_signal);
  return std::string();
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
  if (wake_handler == nullptr || !stand_in_for_signal_install()) return false;
  // Signal handlers are installed on the main thread only; imported elsewhere, the wake handler
  // comes with the program's first handler.
  if (on_main_thread()) claim_wake_signal();
  return true;
}

}  // namespace com::zarq::kvr::python
