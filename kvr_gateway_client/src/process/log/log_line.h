#ifndef KVR_PROCESS_LOG_LOG_LINE_H
#define KVR_PROCESS_LOG_LOG_LINE_H

#include <string>

namespace com::zarq::kvr::gateway {

enum LogLevel { kLogDebug = 0, kLogWarning = 1, kLogError = 2 };

// One finished line: timestamp, pid, level name, `message`, line end.
std::string build_log_line(int level, const std::string& message);

// Writes a finished line to the console and the file, as their switches say, on the calling
// thread; not to the host's sink. For what the log thread reports about the sink itself.
void write_log_line_without_sink(const std::string& line);

}  // namespace com::zarq::kvr::gateway

#endif
