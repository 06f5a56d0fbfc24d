#ifndef KVR_PYTHON_MODULE_MAIN_THREAD_EXIT_H
#define KVR_PYTHON_MODULE_MAIN_THREAD_EXIT_H

#include <Python.h>

namespace com::zarq::kvr::python {

// Ends the program with a KeyboardInterrupt or SystemExit that a Notify method raised where no
// caller can receive it (on the client's own threads), in the main thread and at once, whatever
// the main thread waits in, as a signal ends it:
// - a KeyboardInterrupt comes as Ctrl-C comes, as SIGINT sent to the main thread, when the
//   interpreter handles SIGINT (its default handler raises KeyboardInterrupt, a program's own
//   handler does what it does for Ctrl-C);
// - otherwise, and for a SystemExit, the exception itself is raised in the main thread: by the
//   module's handler of the wake signal, which is sent to the main thread to end a sleep, a
//   lock's wait or a pause as SIGINT would, or, if the program took that signal over, when the
//   main thread next runs Python code.
// One at a time: one that comes while another is on its way adds nothing. Steals the three
// references; the interpreter lock is held.
void raise_in_main_thread(PyObject* type, PyObject* value, PyObject* traceback);

// Whether this is the interpreter's main thread, the one that runs signal handlers; the
// interpreter lock need not be held.
bool on_main_thread();

// The signal that wakes the main thread for raise_in_main_thread: the last real-time signal.
int wake_signal();

// At import: remembers the main thread and, when imported on it, installs the handler of the wake
// signal, unless the program already handles that signal. False with a Python exception set when
// that fails.
bool prepare_main_thread_exit();

}  // namespace com::zarq::kvr::python

#endif
