/* The C interface of libkvr_gateway_client.so, for .NET hosts (platform invoke) and C hosts.
 *
 * A host's life with it: csharp_init_env; the callback registrations (set_on...); switches,
 * properties and address maps as needed; login; requests; logout; csharp_fini_env. Requests go
 * in as the protobuf wire bytes of their message; everything the client delivers later comes
 * back through the registered callbacks, as the wire bytes of the delivered message.
 *
 * Conventions:
 * - A text parameter is a NUL-terminated byte string; a null pointer counts as the empty text.
 *   User names, passwords and tokens go to the servers as the bytes given (a .NET string
 *   crosses as UTF-8 on Linux); the CA folder is a path in the file system's bytes (UTF-8).
 * - A request message is (bytes, size). A negative size, or a null pointer with a positive size,
 *   fails like bytes that do not parse: -2 from subscribe, -2121 from the other requests.
 * - Results are 0 for success or a negative error code. 0 is success and has no text of its
 *   own (csharp_get_error_code_value(0) gives the text every unknown code shares, "unknown
 *   error type" in GB2312): test for 0 before looking a text up. Texts are GB2312 bytes, the
 *   library's own and the server's alike (the login-failure callback's too).
 * - Codes that the C interface itself gives, beside those of the client's operations:
 *     -2103  the library is not set up: before csharp_init_env, from csharp_fini_env until the
 *            next csharp_init_env, and in the child of a fork(), where the parent's session is
 *            left alone; nothing is started. A fork may come at any point, also while another
 *            thread is inside csharp_init_env, csharp_fini_env, a callback, a registration, an
 *            address map's change, a log line or a task id: in the child of a process that was
 *            set up, being set up or ending, or set up before, every call returns at once
 *            (csharp_init_env and csharp_fini_env do nothing, set_on... waits for no call of the
 *            parent's, nothing is logged) and waits for no lock a thread of the parent held.
 *            Only the child of a process that never called csharp_init_env or csharp_fini_env
 *            may set up with it; it may register, map addresses and log in as any process.
 *            Every child of a fork takes its local time (task ids, log lines) from the offset
 *            from UTC that the parent last saw, without asking the C library's time zone, whose
 *            lock a thread of the parent may have held: a child that lives across a change of
 *            summer time keeps the parent's offset. A child whose parent's threads were logging
 *            in (TLS) at the fork ends with _exit or exec, not exit: exit runs the process's exit
 *            handlers, the TLS library's among them, which takes a lock of its own that such a
 *            thread may have held (the library's calls are safe there; other libraries' exit
 *            handlers are not theirs to make so).
 *     -2104  the client was ended during the call (a logout, a failed login or csharp_fini_env
 *            on another thread), also for a request waiting for its answer.
 *     -2105  a login of this client is under way and holds it: a login on another thread (its
 *            tries and the pauses between them included), the login from whose callback
 *            (OnLoginFailed, OnLoginSuccess) this one comes, or the session's own relogin (its
 *            attempts, the pauses between them and its callbacks on the heartbeat thread:
 *            OnLoginSuccess, OnLoginFailed, OnReconnect, OnNoConnections; not the heartbeat's
 *            pause between two relogins that failed, nor the one OnNoConnections of a client
 *            with nothing to log in again as, which no relogin makes). Refused at once,
 *            whatever CA folder it names (it loads none): the client is left to that login, not
 *            ended, and what it trusts is unchanged.
 *     -1023  no client could be had (for login: the CA certificates of its folder did not load,
 *            or a client without TLS has logged in).
 *     -2120  out of memory (a text call, or a synchronous query's buffers), or a synchronous
 *            query's result larger than its buffer.
 * - The response-callback switch is off after csharp_init_env (the "response_callback"
 *   property, 0): request_mdquery answers synchronously, request_mdquery_callback gives -2404.
 * - A pointer that the library hands out (csharp_get_error_code_value, csharp_get_task_id,
 *   request_mdquery, csharp_get_version) points into storage that the library owns, one for
 *   each calling thread, so that threads may call these at once. It stays valid until the same
 *   thread's next call of the same function, its csharp_fini_env or its end, whichever comes
 *   first; copy what you keep. The host never frees it. A text's storage is part of its thread,
 *   taken with it; the 64 MiB of a thread's synchronous query results are taken at its first
 *   request_mdquery (-2120 when they cannot be).
 * - No C++ exception leaves any of these functions.
 * - Data callbacks run on the library's worker threads, several at once; login events on the
 *   thread inside login (OnLoginSuccess once the session runs: a subscription made there is
 *   answered) or on the heartbeat thread; request answers (response-callback switch on) on the
 *   requesting thread. Their arguments are valid during the call only. A child forked inside a
 *   callback on a worker or the heartbeat thread ends when that callback returns, with
 *   _exit(0): no exit handler runs and no stdio buffer is flushed.
 * - Threads: every function may be called from any thread, also from inside a callback. A
 *   request keeps its client alive for its whole call: a logout, a failed login or
 *   csharp_fini_env on another thread closes the client, which ends the request with a code
 *   (-2104 from then on, also for a request waiting for its answer), and frees it only once the
 *   request has returned. A logout from inside a callback returns at once; the client ends once
 *   the callbacks under way have returned. csharp_fini_env called from inside a callback is
 *   refused (an error line, nothing ended), since it would wait for that very callback; call it
 *   once the callback has returned. csharp_fini_env from several threads at once ends the
 *   set-up once; the others return.
 * - These wait for callbacks under way, and a host holds no lock across them that a callback
 *   takes: logout (for those on the library's threads), csharp_fini_env and a login that fails
 *   with any code but -2105 (it ends the client: for every callback of it, one inside a login on
 *   another thread too), csharp_init_env while csharp_fini_env runs on another thread (for that
 *   one), and a set_on... call that replaces or unregisters a callback (for that callback, see
 *   below).
 *   Every other function waits for no callback: a host may hold a lock of its own across it
 *   while a callback waits for that lock. A login's callbacks, and a request's answers with the
 *   response-callback switch on, run on the calling thread inside the call: a lock held across
 *   that call which they take must be one the thread may take again (a .NET lock or Monitor is).
 * - A callback's registration (set_on...) made outside callbacks returns once no callback it
 *   replaces or unregisters is running, and that callback is never called again: from then on
 *   the host may free what it uses (a .NET host may let its delegate be collected). This holds
 *   too for a callback that an earlier registration made inside a callback replaced, even when
 *   this registration stores what is already there (set_on...(NULL) after a callback unregistered
 *   itself), and while another thread calls the same set_on... function: the later call returns
 *   only after the earlier one's wait. Registering the callback in place again otherwise waits
 *   for nothing. Made from inside a callback, where waiting could be for that very call, a
 *   registration returns at once, and the old callback may still be running: keep it alive
 *   until a later call of the same set_on... function made outside any callback, or
 *   csharp_fini_env, has returned.
 *
 * login and logout: glibc has functions of the same names (<utmp.h>). The library's carry the
 * symbol version KVR_GATEWAY_CLIENT_3: a host linked against the library (named before glibc,
 * as compilers do by default) reaches them at run time whatever order its libraries load in.
 * C declares them here as kvr_login and kvr_logout, bound to the symbols "login" and "logout",
 * so this header and <utmp.h> can be included together. A host that loads the library with
 * dlopen (as .NET does) looks them up on the library's handle; a lookup in the global scope
 * (RTLD_DEFAULT) finds glibc's first.
 *
 * For .NET hosts (Linux):
 * - Declare each function by its exported name. The symbols of kvr_login and kvr_logout are
 *   "login" and "logout", so their declarations name the entry point, and a C++ bool crosses as
 *   one byte:
 *     [DllImport("kvr_gateway_client", EntryPoint = "login")]
 *     static extern int Login(string ip, int port, string user, string password,
 *                             [MarshalAs(UnmanagedType.U1)] bool isToken, string caFolder,
 *                             ushort threadCount, string backups);
 *     [DllImport("kvr_gateway_client", EntryPoint = "logout")] static extern void Logout();
 *     [DllImport("kvr_gateway_client")] [return: MarshalAs(UnmanagedType.U1)]
 *     static extern bool csharp_is_trace();
 * - Finding the library: [DllImport("kvr_gateway_client")] loads libkvr_gateway_client.so
 *   through the system's search: put its folder in LD_LIBRARY_PATH before the process starts,
 *   or resolve it from the program itself before the first call:
 *     NativeLibrary.SetDllImportResolver(typeof(Native).Assembly, (name, assembly, path) =>
 *         name == "kvr_gateway_client"
 *             ? NativeLibrary.Load("/opt/kvr/lib/libkvr_gateway_client.so")
 *             : IntPtr.Zero);
 * - The library stays loaded once loaded: NativeLibrary.Free (dlclose) leaves it as it is, set
 *   up or not, with its sessions and registered callbacks, and a later NativeLibrary.Load gives
 *   the same library. Call logout and csharp_fini_env first to end what it runs; a delegate
 *   still registered must stay alive all the same.
 * - A delegate handed to a set_on... function must stay alive for as long as it is registered
 *   (keep it in a static field, not only in a local): the library keeps only the function
 *   pointer, and a call through a delegate the garbage collector has taken ends the process.
 *   Once set_on...(null) (or a new registration) has returned, outside any callback, the old
 *   delegate may go, also one that unregistered itself from inside its own call before: call
 *   set_on...(null) again outside callbacks, then let it go. Declare the delegate types
 *   [UnmanagedFunctionPointer(CallingConvention.Cdecl)].
 * - A callback must not throw: an exception that leaves it crosses native frames and ends the
 *   process. Catch everything inside, and copy the bytes (Marshal.Copy) before returning.
 * - Environment.Exit called from a callback never returns, so that callback never ends, while the
 *   ProcessExit handlers run: a handler that calls logout or csharp_fini_env waits for it for
 *   ever (logout when it is a worker's or the heartbeat's, csharp_fini_env whichever it is), and
 *   the process hangs. Either leave logout and csharp_fini_env out of ProcessExit while a
 *   callback may call Environment.Exit (the process's end closes the connections anyway), or
 *   end the process from outside the callbacks: a callback tells the main thread, which logs
 *   out, calls csharp_fini_env and then exits.
 * - ZARQ_VANTREL_ENCODE_KEY is read by csharp_init_env from the process's native environment.
 *   Environment.SetEnvironmentVariable does not reach that on Linux (.NET changes its own copy
 *   only): set the variable before the process starts.
 * - Texts from the library (csharp_get_error_code_value, the login-failure callback's text,
 *   the server's included) are GB2312: decode them with Encoding.GetEncoding(936) after
 *   Encoding.RegisterProvider(CodePagesEncodingProvider.Instance).
 * - Idle cost: at the default thread_sleep_time (100) an idle pipeline thread only yields the
 *   processor, so an idle logged-in client with four workers keeps about 6 cores of an idle
 *   8-core machine busy. Set it to 1000 or more after csharp_init_env and before login
 *   (csharp_set_int_property_value("thread_sleep_time", 1000)): an idle client then uses about
 *   5 to 6% of one core, about 1% at 10000, with no added delay for a record.
 * - Message classes: the schema files (.proto, the query service's two among them) are
 *   installed beside the C++ message headers, in include/kvr_gateway/protobuf. Generate C#
 *   classes from that folder with protoc 3.21, and use the Google.Protobuf package 3.21.x:
 *     cd PREFIX/include/kvr_gateway/protobuf && protoc --csharp_out=OUT -I. *.proto
 *   protoc 3.21 names a property of ADUpsDownsCount "Equals", which does not compile; rename it
 *   as later protoc versions do:
 *     sed -i -E 's/\bEquals\b([^(A-Za-z0-9_]|$)/Equals_\1/g' OUT/ADUpsDownsAnalysis.cs
 *   (csharp/tests/KvrGateway.HostTests.csproj of the sources does both as a build step).
 */
#ifndef KVR_GATEWAY_CSHARP_H
#define KVR_GATEWAY_CSHARP_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifndef KVR_CSHARP_API
#define KVR_CSHARP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
namespace com::zarq::kvr::gateway {
class CSharpHandle;
}  // namespace com::zarq::kvr::gateway
typedef com::zarq::kvr::gateway::CSharpHandle kvr_csharp_handle;
extern "C" {
#else
typedef struct kvr_csharp_handle kvr_csharp_handle;
#endif

/* Callback types. */
/* One delivered message: `size` wire bytes, valid during the call only. */
typedef void (*kvr_data_callback)(const void* bytes, int size);
/* An event without data (login success, no connections, reconnect). */
typedef void (*kvr_event_callback)(void);
/* A failed login try: its code and text (the server's or the library's, GB2312), the text
 * valid during the call only. */
typedef void (*kvr_login_failed_callback)(int code, const char* text);

/* Callback registration: each stores its pointer (null unregisters), replacing an earlier one,
 * and returns once the one replaced is called no more (see Conventions). Allowed at any time,
 * before csharp_init_env too; csharp_fini_env forgets them all before it returns, so one made
 * after a csharp_init_env returned (also one that waited for a csharp_fini_env on another
 * thread) stays. Registrations made from inside callbacks, also ones that replace each other
 * for ever, keep no memory once no call of what they replaced is under way. Data
 * callbacks receive the wire bytes of: MarketData, PlaybackPayload, PlaybackStatus,
 * PlaybackResponse, PlaybackControlResponse, MarketDataStream (the record stream of a query
 * response of query type 1031, in one piece), MDSubscribeResponse, MDQueryResponse and
 * VantrelErrorContext, in the order of the functions below. */
KVR_CSHARP_API void set_onmarketdata(kvr_data_callback callback);
KVR_CSHARP_API void set_onplaybackpayload(kvr_data_callback callback);
KVR_CSHARP_API void set_onplaybackstatus(kvr_data_callback callback);
KVR_CSHARP_API void set_onplaybackresponse(kvr_data_callback callback);
KVR_CSHARP_API void set_onplaybackcontrolresponse(kvr_data_callback callback);
KVR_CSHARP_API void set_onservicemessage(kvr_data_callback callback);
KVR_CSHARP_API void set_onsubscriberesponse(kvr_data_callback callback);
KVR_CSHARP_API void set_onqueryresponse(kvr_data_callback callback);
KVR_CSHARP_API void set_ongeneralerror(kvr_data_callback callback);
KVR_CSHARP_API void set_onloginsuccess(kvr_event_callback callback);
KVR_CSHARP_API void set_onloginfailed(kvr_login_failed_callback callback);
KVR_CSHARP_API void set_onnoconnections(kvr_event_callback callback);
KVR_CSHARP_API void set_onreconnect(kvr_event_callback callback);
/* The process's callback handler (made on first use), which login registers with the client. */
KVR_CSHARP_API kvr_csharp_handle* csharp_handle_instance(void);

/* Environment, version and texts. */
KVR_CSHARP_API void csharp_init_env(void);
/* Logs out first when a client still exists (waiting for the calls that hold it), then forgets
 * every registration and frees the calling thread's query buffers; refused from inside a
 * callback. A csharp_init_env on another thread meanwhile returns once all this is done.
 * "init env ..." and "fini env ..." go to standard output while the console log is on
 * (csharp_close_cout_log silences them with the log). */
KVR_CSHARP_API void csharp_fini_env(void);
/* *text = the version text sent at login, *length = its length + 1; returns the same. */
KVR_CSHARP_API int csharp_get_version(char** text, unsigned int* length);
/* *text = the code's text (GB2312, NUL-terminated), *length = its length + 1; returns the same.
 * When the text cannot be made (out of memory): -2120, with *text = NULL and *length = 0. */
KVR_CSHARP_API int csharp_get_error_code_value(int code, char** text, int* length);
/* *text = a new playback task id, *length = its length + 1; returns the same, or -2120 as
 * csharp_get_error_code_value. */
KVR_CSHARP_API int csharp_get_task_id(char** text, int* length);
/* 0, or -2501 for an unknown property name. */
KVR_CSHARP_API int csharp_set_int_property_value(const char* name, int value);
KVR_CSHARP_API void csharp_debug_print(const char* text);
KVR_CSHARP_API void csharp_warning_print(const char* text);
KVR_CSHARP_API void csharp_error_print(const char* text);

/* Switches. */
KVR_CSHARP_API void csharp_open_file_log(void);
KVR_CSHARP_API void csharp_close_file_log(void);
KVR_CSHARP_API void csharp_open_cout_log(void);
KVR_CSHARP_API void csharp_close_cout_log(void);
KVR_CSHARP_API void csharp_open_trace(void);
KVR_CSHARP_API void csharp_close_trace(void);
KVR_CSHARP_API bool csharp_is_trace(void);
KVR_CSHARP_API void csharp_open_compress(void);
KVR_CSHARP_API void csharp_close_compress(void);
KVR_CSHARP_API bool csharp_is_compress(void);
KVR_CSHARP_API void csharp_open_response_callback(void);
KVR_CSHARP_API void csharp_close_response_callback(void);
KVR_CSHARP_API bool csharp_is_response_callback(void);
KVR_CSHARP_API bool csharp_is_forbid_destruct(void);
KVR_CSHARP_API void csharp_open_node_auto(void);
KVR_CSHARP_API void csharp_close_node_auto(void);

/* Address maps for plain connections, and the parked-message clear of forbid-destruct mode. */
KVR_CSHARP_API void csharp_add_ip_map(const char* from, const char* to);
KVR_CSHARP_API void csharp_delete_ip_map(const char* ip);
KVR_CSHARP_API void csharp_add_port_map(int from, int to);
KVR_CSHARP_API void csharp_delete_port_map(int port);
KVR_CSHARP_API void csharp_clear_expire_message(void);

/* Session. login logs in through the discovery server at ip:port, always over TLS, verifying each
 * discovery server (the backups too) against the CA certificates that ca_folder holds at this
 * login alone, read anew at every login (null or empty: the TLS library's default locations),
 * whatever an earlier login trusted: a server that its folder does not trust gets no password
 * (-2401 when it is the last one tried). The session's relogins verify their discovery servers
 * against those certificates from then on only once this login succeeded; a refused or failed
 * login leaves what they trust as it was. A login while another login of the client is under
 * way (beside it, inside its callbacks, or while the session logs in again by itself: see -2105)
 * is refused (-2105) before it loads or changes anything: the login under way keeps its folder
 * and its client. backups holds further discovery servers, each "ip:port" followed by a comma,
 * at least one. thread_count (1 up to the thread_pool_max_size property) sets the worker
 * threads. Blocks until the login succeeded or failed; a failed login leaves no client, except
 * one refused with -2105 (see Conventions): it ends the client it found, a logged-in one too,
 * also when it fails before any try (-1023: the certificates of ca_folder do not load, or the
 * client has no TLS). A client without TLS that never logged in, which such a login cannot
 * replace, stays as it was. logout ends the client. The process has one client, which the Python
 * module (imported by the same process) shares: a login registers this interface's callbacks as
 * the client's, so every callback from then on, records included, comes to them, and none to the
 * module's Notify of a login it made before; the module's next login takes them all. */
KVR_CSHARP_API int kvr_login(const char* ip, int port, const char* user, const char* password,
                             bool is_token, const char* ca_folder, unsigned short thread_count,
                             const char* backups) __asm__("login");
KVR_CSHARP_API void kvr_logout(void) __asm__("logout");

/* Requests; action is an ESubscribeActionType (COVERAGE 0, ADD 1, DECREASE 2, CANCEL 3). */
KVR_CSHARP_API int subscribe(const char* bytes, int size);
KVR_CSHARP_API int subscribe_all(int action, const char* bytes, int size);
KVR_CSHARP_API int subscribe_by_id(int action, const char* bytes, int size);
KVR_CSHARP_API int subscribe_by_source_type(int action, const char* bytes, int size);
KVR_CSHARP_API int request_playback(const char* bytes, int size);
/* The synchronous query (response-callback switch off). On 0: *count responses, response i
 * being (*sizes)[i] wire bytes of an MDQueryResponse, back to back in *data from offset 0.
 * At most 8192 responses and 64 MiB in all; a larger result gives -2120. On any failure the
 * three outputs are left untouched; null outputs give -2121 before anything is sent. */
KVR_CSHARP_API int request_mdquery(const char* bytes, int size, char** data, unsigned int** sizes,
                                   int* count);
/* The query answered through the OnQueryResponse callback (response-callback switch on). */
KVR_CSHARP_API int request_mdquery_callback(const char* bytes, int size);

#ifdef __cplusplus
}
#endif

#endif
