#ifndef KVR_PROCESS_LOG_LOG_FORMAT_H
#define KVR_PROCESS_LOG_LOG_FORMAT_H

#include <cstdarg>
#include <string>

namespace com::zarq::kvr::gateway {

// Pieces that every log writer of the library shares (the gateway's and the query client's).

// "DEBUG" (0), "WARNING" (1), "ERROR" (2), "UNKNOWN" for any other level.
const char* log_level_name(int level);

// The message of a printf-style format at its full length, never cut.
std::string format_log_message(const char* format, va_list args);

// Writes one finished line to standard output in one piece, so lines of different threads and
// writers never mix.
void write_console_line(const std::string& line);

}  // namespace com::zarq::kvr::gateway

#endif
