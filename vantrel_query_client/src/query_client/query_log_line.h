#ifndef KVR_QUERY_CLIENT_QUERY_LOG_LINE_H
#define KVR_QUERY_CLIENT_QUERY_LOG_LINE_H

#include <string>

#include "platform/clock.h"

namespace com::zarq::kvr::query {

enum QueryLogLevel { QUERY_LOG_DEBUG = 0, QUERY_LOG_WARNING = 1, QUERY_LOG_ERROR = 2 };

// "yyyy-mm-dd hh:mm:ss.000mmm": the milliseconds printed as six digits, as the log has always
// shown them.
std::string query_log_timestamp(const gateway::platform::LocalTime& time);

// "<timestamp> pid[<pid>] <LEVEL>: <text>\n"; levels other than 0 to 2 print as UNKNOWN.
std::string query_format_log_line(int level, const std::string& text,
                                  const gateway::platform::LocalTime& time, long pid);

// Builds the line of one text at the current time and writes it.
void query_print_log_line(int level, const std::string& text);

// Writes one finished line to standard output and the log file, as their switches say.
void query_write_log_line(const std::string& line);

}  // namespace com::zarq::kvr::query

#endif
