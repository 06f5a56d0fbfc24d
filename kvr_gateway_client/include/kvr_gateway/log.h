#ifndef KVR_GATEWAY_LOG_H
#define KVR_GATEWAY_LOG_H

#include <string>

#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

// The host's log sink. Every finished line (timestamp, pid, level, text, line end) is handed
// to `log`, in the order the lines were written, within milliseconds unless the sink is behind.
// The console and the file get each line at once from the thread that writes it; the sink gets
// it later, so a process that aborts loses the lines the sink had not yet taken.
//
// Threads: `log` is called on one thread of the library's own, the log thread, one line at a
// time, never on the thread that wrote the line. No call of the library waits for it but
// fini_env, for at most 5 s, and a registration that replaces it (regist_log_handle), so `log`
// may take a lock the host holds across any other call; it must not call into a client, and may
// register a sink. fini_env and the process's exit wait, at most 5 s each, for it to take
// the lines queued before them; a sink still inside `log` after that must not be destroyed at
// exit, and lines written after the exit's wait reach the console and the file only. While more
// than 16 MiB of lines wait for the sink, new lines are not kept for it; once it has caught up
// it gets one WARNING line counting them. A child forked inside `log` ends when `log` returns
// (_exit(0): no exit handler, no stdio flush; see the README).
class KVR_EXPORT LogInterface {
 public:
  LogInterface() = default;
  LogInterface(const LogInterface&) = default;
  LogInterface& operator=(const LogInterface&) = default;
  virtual ~LogInterface();
  virtual void log(const std::string& line);
};

// One printf-style message per call, written as one line at DEBUG, WARNING or ERROR level to
// the registered sink, standard output (console log on) and "pid_<pid>.log" (file log on).
KVR_EXPORT void debug_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
KVR_EXPORT void warning_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
KVR_EXPORT void error_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

KVR_EXPORT void open_cout_log();
KVR_EXPORT void close_cout_log();
KVR_EXPORT void open_file_log();
KVR_EXPORT void close_file_log();

// Registers the host's sink (not owned); a null pointer is ignored. Lines still queued go to the
// sink current when each is handed on. Returns once the sink replaced, and any replaced before
// by a registration that did not wait, is called no more: the host may destroy it then. So it
// waits for a callback: a host holds no lock across it that the replaced sink takes. A thread
// that may not wait, inside `log` itself (which would wait for its own call), inside a callback
// of a client, or in the child of a fork, returns at once and leaves the wait to the next
// registration made outside them, which pays it even when it registers the sink already there.
// Registering the sink already there with nothing owed waits for nothing.
KVR_EXPORT void regist_log_handle(LogInterface* sink);

// Closes and forgets the log file, if one is open; the next file-log line opens it anew.
KVR_EXPORT void close_log_file();

}  // namespace com::zarq::kvr::gateway

#endif
