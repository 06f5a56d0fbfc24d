#ifndef KVR_PYTHON_MODULE_EXIT_HOOK_H
#define KVR_PYTHON_MODULE_EXIT_HOOK_H

namespace com {
namespace zarq {
namespace kvr {
namespace python {

// Run once at import: lets native threads call into the interpreter and registers the exit
// hook, which logs out a client the program left behind (its threads call Python) before the
// interpreter finalizes, and then stops every further call into it. False with a Python
// exception set when registering failed.
bool install_exit_hook();

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
