#ifndef KVR_GATEWAY_SETTINGS_H
#define KVR_GATEWAY_SETTINGS_H

#include <functional>

#include "kvr_gateway/dll_version.h"
#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

// The named integer properties ("connect_wait_time", "thread_sleep_time", ...). Both return
// ERR_UNKNOWN_PROPERTY for a name the table lacks; a set re-derives every switch. Every call in
// this header but init_env and fini_env waits for no callback (see those).
KVR_EXPORT int get_int_property_value(const char* name);
KVR_EXPORT int set_int_property_value(const char* name, int value);

// Switches: a flag each, set from its property (value 1 = on) at init_env and after every
// set_int_property_value; the open_ and close_ calls change the flag alone.
KVR_EXPORT void open_trace();
KVR_EXPORT void close_trace();
KVR_EXPORT bool is_trace();
KVR_EXPORT void open_heartbeat_trace();
KVR_EXPORT void close_heartbeat_trace();
KVR_EXPORT bool is_heartbeat_trace();
KVR_EXPORT void open_compress();
KVR_EXPORT void close_compress();
KVR_EXPORT bool is_compress();
KVR_EXPORT void open_response_callback();
KVR_EXPORT void close_response_callback();
KVR_EXPORT bool is_response_callback();
KVR_EXPORT bool is_forbid_destruct();
KVR_EXPORT bool is_etime_reconnect();
KVR_EXPORT void open_node_auto();
KVR_EXPORT void close_node_auto();
KVR_EXPORT bool is_node_auto();

// Process set-up before any client is made (TLS context, socket library, property table from
// its defaults and "zarq-vantrel-cpp-config.conf", switches, the encode key from
// ZARQ_VANTREL_ENCODE_KEY unless the host set one) and tear-down after the last. init_env also
// sets SIGPIPE to be ignored while it has its default action, so a write to a closed
// connection fails instead of ending the process; a handler of the host's own stays. The TLS
// context is made by the first init_env and kept to the process's end (fini_env leaves it): a
// later init_env, after a fini_env or while set up, finds it made.
//
// fini_env ends the clients of both factories first, as Uninstance does (waiting for the calls
// that hold them and for a client that Uninstance handed to a thread of its own, see
// client_factory.h), and closes every client the host made itself (as Close does: its threads
// end, and it logs in again only after the next init_env, when the host asks), then waits (at
// most 5 s) until the host's log sink has taken the lines queued for it, closes the log file and
// shuts the socket library down. So no client runs a thread or calls its handler after it. A
// heartbeat's relogin, like a host's login, is refused while the process is not running. Before the
// first init_env, from the start of fini_env until the next init_env, and in the child of a
// fork, no factory makes a client (null, ClientLease::code() ERR_START_HANDLE_THREAD) and every
// login returns ERR_START_HANDLE_THREAD, starting nothing.
//
// Threads: init_env and fini_env from any thread; they never run at once, and a fini_env
// beside another waits for it and ends nothing more. So both wait for callbacks: fini_env for
// every callback of the clients it ends or closes under way (a login's on a host thread
// included), and
// init_env or fini_env beside a fini_env for that one: a host holds no lock across them that a
// callback takes. Called from inside a callback of a client,
// or by a thread that holds a client (ClientLease), fini_env would wait for its own thread: it
// is refused with an error line and ends nothing. A fork may come at any point, also while another
// thread is inside init_env, fini_env or a callback. In the child of a fork made while the
// library was set up, being set up or ending, both do nothing (the set-up is the parent's) and
// every call returns at once, waiting for no thread of the parent's; so in the child of a
// process that set up before. Only in the child of a process that never called init_env does
// init_env set up as in any process.
KVR_EXPORT void init_env();
KVR_EXPORT void fini_env();
// fini_env, telling whether it ended the set-up (false: refused, or nothing to end). Front ends
// leave their own state alone otherwise.
KVR_EXPORT bool try_fini_env();
// Whether the set-up is there, so that clients are made and logins start: from the end of
// init_env to the start of fini_env, never in a forked child. A front end asks it to refuse a
// request before it reads the request's text; the factories answer for themselves all the same.
KVR_EXPORT bool is_env_running();
// The same, running `front_end_end` (a front end's own end: its registrations, its buffers) once
// every client has ended and before the set-up counts as ended: an init_env that waits for this
// fini returns only after it, so it never undoes what a call made after that init set.
KVR_EXPORT bool try_fini_env(const std::function<void()>& front_end_end);

}  // namespace com::zarq::kvr::gateway

#endif
