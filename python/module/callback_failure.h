#ifndef KVR_PYTHON_MODULE_CALLBACK_FAILURE_H
#define KVR_PYTHON_MODULE_CALLBACK_FAILURE_H

#include <string>

namespace com::zarq::kvr::python {

// Settles the Python exception that a Notify method left pending when the handler called it
// (the interpreter lock held). KeyboardInterrupt and SystemExit end what the program is doing,
// as in any Python program: kept for the module function under way on this thread, which
// raises it when it returns (raise_kept_exit); on a thread without one, a gateway thread, raised
// in the main thread, as a signal handler's exception is. Any other exception is cleared; the
// text to log for it comes back: `failure`, then the exception's traceback, type and message.
// Empty when nothing is to be logged.
std::string settle_callback_failure(const std::string& failure);

// Raises the KeyboardInterrupt or SystemExit kept for this thread's module function, if any
// (the lock held): true when one is now pending.
bool raise_kept_exit();

}  // namespace com::zarq::kvr::python

#endif
