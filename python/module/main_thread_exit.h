#ifndef KVR_PYTHON_MODULE_MAIN_THREAD_EXIT_H
#define KVR_PYTHON_MODULE_MAIN_THREAD_EXIT_H

#include <Python.h>

#include <string>

#include "module/python_exception.h"

namespace com::zarq::kvr::python {

// Ends the program with a KeyboardInterrupt or SystemExit that a Notify method raised where no
// caller can receive it (on the client's own threads), in the main thread and at once, whatever
// the main thread waits in, as a signal ends it:
// - a KeyboardInterrupt comes as Ctrl-C comes, as SIGINT sent to the process, when the
//   interpreter handles SIGINT (its default handler raises KeyboardInterrupt, a program's own
//   handler does what it does for Ctrl-C): the main thread takes it unless it blocks SIGINT;
//   then another thread that does not block it does, and the main thread runs the handler when
//   it next runs Python code; blocked in every thread, it waits for the program's sigwait;
// - otherwise, and for a SystemExit, the exception itself is raised in the main thread: by the
//   module's handler of the wake signal, which is sent to the main thread to end a sleep, a
//   lock's wait or a pause as SIGINT would, or, when no real-time signal is left to the module,
//   when the main thread next runs Python code.
// Each is held back only until the one before it is taken: a KeyboardInterrupt while the SIGINT
// sent for another is still pending (taken by no thread yet) adds nothing, as a second Ctrl-C
// then adds nothing; an exception while another waits to be raised in the main thread is
// dropped.
// Once the module's exit hook has begun, the program is ending already, and the exception,
// raised in the main thread, would only cut short the atexit function that runs next: it is
// reported instead, as one that `method` (e.g. "Notify.OnMarketData") of `notify` raised after
// the exit began and no caller can receive (report_callback_failure), also when it was raised
// before and still waits for the main thread. Returns the line for the library's log, empty
// when nothing is reported now. Takes the exception over; the interpreter lock is held.
std::string raise_in_main_thread(PythonException exception, const std::string& method,
                                 PyObject* notify, const std::string& failure);

// For the exit hook, once the client has ended and no callback sends a SIGINT any more: runs the
// signal handlers still pending for the main thread, which it would run in the next atexit
// function's Python code. An exception they raise (a KeyboardInterrupt for a SIGINT sent for a
// callback's before the hook began) is reported as raised after the exit began, as the header
// above says of every such exception, instead of cutting that function short. The interpreter
// lock is held.
void take_signals_at_exit();

// Whether this is the interpreter's main thread, the one that runs signal handlers; the
// interpreter lock need not be held.
bool on_main_thread();

// At import: remembers the main thread and, when imported on it, installs the handler of the wake
// signal: the highest real-time signal the program leaves at its default. The program may take
// any signal, before the import or after: the module's stand-in for the interpreter's
// _signal.signal (which signal.signal calls) moves the wake handler to another free signal
// whenever the program installs a handler of its own on the wake signal, on the main thread as
// every install is. False with a Python exception set when that fails.
bool prepare_main_thread_exit();

// In the child of a fork (the module's fork handler): the forking thread is the main one.
void main_thread_forked();

}  // namespace com::zarq::kvr::python

#endif
