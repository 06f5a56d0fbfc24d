/*
 * Formats log lines as timestamp, process id, level and text, and writes each one to the console
 * and to the gateway log file, each sink gated by its own switch. query_debug_print and
 * query_error_print render their printf-style arguments, then hand the text to
 * query_print_log_line. That function stamps the text with the current local time and pid, and
 * query_write_log_line sends the finished line out. The open and close functions can flip the
 * switches from any thread.
 */
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "process/log/log_file.h"
#include "process/log/log_format.h"
#include "query_client/query_log_line.h"
#include "vantrel_query/query_log.h"

namespace com::zarq::kvr::query {

namespace {

// Both sinks start on. Each switch is checked once per line, so a line reaches a sink whole or not
// at all.
std::atomic<bool> cout_log_on{true};
std::atomic<bool> file_log_on{true};

}  // namespace

std::string query_log_timestamp(const gateway::platform::LocalTime& time) {
  const std::tm& t = time.calendar;
  char buffer[35];
  // Only milliseconds survive: 123456 microseconds prints as "000123". The 35-byte buffer holds
  // the 26-character stamp and its terminator.
  std::snprintf(buffer, sizeof buffer, "%04hu-%02hu-%02hu %02hu:%02hu:%02hu.%06hu",
                static_cast<unsigned short>(t.tm_year + 1900),
                static_cast<unsigned short>(t.tm_mon + 1), static_cast<unsigned short>(t.tm_mday),
                static_cast<unsigned short>(t.tm_hour), static_cast<unsigned short>(t.tm_min),
                static_cast<unsigned short>(t.tm_sec),
                static_cast<unsigned short>(time.microseconds / 1000));
  return buffer;
}

std::string query_format_log_line(int level, const std::string& text,
                                  const gateway::platform::LocalTime& time, long pid) {
  std::string line = query_log_timestamp(time);
  line += " pid[";
  line += std::to_string(pid);
  line += "] ";
  line += gateway::log_level_name(level);
  line += ": ";
  line += text;
  line += '\n';
  return line;
}

void query_print_log_line(int level, const std::string& text) {
  query_write_log_line(query_format_log_line(level, text, gateway::platform::local_time_now(),
                                             static_cast<long>(getpid())));
}

void query_write_log_line(const std::string& line) {
  if (cout_log_on.load(std::memory_order_relaxed)) gateway::write_console_line(line);
  // The gateway log's own sink: one open file, one lock, so neither writer cuts the other.
  if (file_log_on.load(std::memory_order_relaxed)) gateway::append_to_log_file(line);
}

void query_debug_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = gateway::format_log_message(format, args);
  va_end(args);
  query_print_log_line(QUERY_LOG_DEBUG, text);
}

void query_error_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = gateway::format_log_message(format, args);
  va_end(args);
  query_print_log_line(QUERY_LOG_ERROR, text);
}

void query_open_cout_log() { cout_log_on = true; }
void query_close_cout_log() { cout_log_on = false; }
void query_open_file_log() { file_log_on = true; }
void query_close_file_log() { file_log_on = false; }

}  // namespace com::zarq::kvr::query
