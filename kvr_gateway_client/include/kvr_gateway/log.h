#ifndef KVR_GATEWAY_LOG_H
#define KVR_GATEWAY_LOG_H

#include <string>

#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

// The host's log sink. Every finished line (timestamp, pid, level, text, line end) is handed
// to `log`.
//
// Threads: `log` is called from every thread of the library and the host, several at once; it
// must not call into a client (a receive thread may be the caller). Nor may it take a lock that a
// host thread holds across a call of the library: the call's own lines come to it on that
// thread, and the calls that end the library's threads (Close, a login of a logged-in client,
// the Uninstance calls, fini_env) wait for those threads' last lines.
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

// Registers the host's sink (not owned); a null pointer is ignored.
KVR_EXPORT void regist_log_handle(LogInterface* sink);

// Closes and forgets the log file, if one is open; the next file-log line opens it anew.
KVR_EXPORT void close_log_file();

}  // namespace com::zarq::kvr::gateway

#endif
