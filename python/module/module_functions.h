#ifndef KVR_PYTHON_MODULE_MODULE_FUNCTIONS_H
#define KVR_PYTHON_MODULE_MODULE_FUNCTIONS_H

#include <Python.h>

class Notify;
class PyLog;

// The functions of the extension module. The binding layer lets go of the interpreter lock
// around each call, except where the interface file says otherwise. Once the exit hook has
// begun, those that would make a client or start a thread return at once: init_env does
// nothing, the requests give ERR_START_HANDLE_THREAD (the synchronous query-service one null).

// Environment and logging.
void python_init_env();
// Logs out first when a client still exists, so no gateway thread outlives the handler's use.
// From inside a callback it does nothing but log an error (see fini_env).
void python_fini_env();
void python_open_file_log();
void python_close_file_log();
void python_open_cout_log();
void python_close_cout_log();
void python_debug_print(const char* text);
void python_warning_print(const char* text);
void python_error_print(const char* text);
const char* python_get_version();
const char* python_get_error_code_value(int code);
// Null outside the set-up (gateway::is_env_running): before python_init_env, after
// python_fini_env, in a forked child.
const char* python_get_task_id();

// Switches of the gateway client.
void python_open_trace();
void python_close_trace();
bool python_is_trace();
void python_open_compress();
void python_close_compress();
bool python_is_compress();
void python_open_response_callback();
void python_close_response_callback();
bool python_is_response_callback();

// Session and requests: a JSON text; the length is not used (the text ends at its NUL).
int python_login(const char* json, int len);
void python_logout();
int python_subscribe(const char* json, int len);
int python_request_playback(const char* json, int len);
int python_request_mdquery(const char* json, int len);
void* python_request_fin_info_query_sync(const char* json, int len);
int python_request_fin_info_query_async(const char* json, int len);

// The receiver of every later callback (null clears it); `owner` is the Python object that
// owns `notify`, which the handler keeps alive while it is registered.
void Notify_Regist(Notify* notify, PyObject* owner);
// Checks its argument's type only.
void Log_Regist(PyLog* log);

#endif
