#ifndef KVR_PYTHON_MODULE_CALLBACK_FAILURE_H
#define KVR_PYTHON_MODULE_CALLBACK_FAILURE_H

#include <Python.h>

#include <string>

namespace com::zarq::kvr::python {

// Settles the Python exception that the Notify method `method` of `notify` left pending when the
// handler called it (the interpreter lock held). KeyboardInterrupt and SystemExit end what the
// program is doing, as in any Python program: kept for the module function under way on this
// thread, which raises it when it returns (raise_kept_exit); on a thread without one, a gateway
// thread, raised in the main thread (raise_in_main_thread; once the exit hook has begun, reported
// instead). Any other exception is reported as one that no caller can receive
// (report_callback_failure) and cleared; the line for the library's log comes back: `failure`
// and the exception, empty when nothing is to be logged. `failure` alone when no Python
// exception is pending.
std::string settle_callback_failure(const char* method, PyObject* notify,
                                    const std::string& failure);

// Whether a KeyboardInterrupt or SystemExit is kept for this thread's module function.
bool exit_kept();

// Raises the KeyboardInterrupt or SystemExit kept for this thread's module function, if any
// (the lock held): true when one is now pending.
bool raise_kept_exit();

}  // namespace com::zarq::kvr::python

#endif
