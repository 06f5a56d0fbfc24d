#ifndef KVR_PROCESS_LOG_LOG_FILE_H
#define KVR_PROCESS_LOG_LOG_FILE_H

#include <string>

namespace com::zarq::kvr::gateway {

// Appends one finished line to the process's "pid_<pid>.log", opening (and emptying) it on
// first use with a leading empty line and "Begin:". Every writer of that file goes through
// here, so lines of different writers never overlap and none truncates another's.
void append_to_log_file(const std::string& line);

}  // namespace com::zarq::kvr::gateway

#endif
