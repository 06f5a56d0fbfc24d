#ifndef KVR_PYTHON_MODULE_EXIT_HOOK_H
#define KVR_PYTHON_MODULE_EXIT_HOOK_H

namespace com::zarq::kvr::python {

// Run once at import: lets native threads call into the interpreter and registers the exit
// hook, which ends every query client's sign-ons (end_query_sign_ons), shuts the exit gate (no
// call makes a client or starts a thread from then on, exit_gate.h), logs out a client the
// program left behind (its threads call Python) before the interpreter finalizes, stops every
// further call into it and waits for the calls under way on other threads. In the child of a
// fork the inherited client is left alone: its session is the parent's. False with a Python
// exception set when registering failed.
bool install_exit_hook();

}  // namespace com::zarq::kvr::python

#endif
