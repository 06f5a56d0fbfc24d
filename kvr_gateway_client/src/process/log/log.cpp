#include "kvr_gateway/log.h"

#include <ace/OS_NS_unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/process_wide.h"
#include "process/lifetime/process_state.h"
#include "process/log/console_note.h"
#include "process/log/log_file.h"
#include "process/log/log_format.h"
#include "process/log/log_line.h"
#include "process/log/sink_thread.h"

namespace com::zarq::kvr::gateway {

namespace {

std::atomic<bool> g_cout_log{true};
std::atomic<bool> g_file_log{false};

// The console's and the file's locks are plain leaves, under which nothing is logged and no
// other lock is taken. Never destroyed, so that threads still logging while the process exits
// never touch a destroyed mutex or file. A child of a fork, which writes lines only when its
// parent never set up, takes no lock of the log that a thread of the parent may have held at the
// fork (the console's, held while a slow reader makes room, cannot be held across a fork): it
// makes its own, and leaves the parent's file, maybe half written, to open its own.
struct Outputs {
  // Keeps the console lines of different threads and writers whole.
  std::mutex console;
  // Guards the creation, the writes and the destruction of the file stream, so a line is never
  // written into a stream that fini_env is closing.
  std::mutex file_lock;
  // The open file; a stream that failed to open stays here too, so that no further opening is
  // tried until it is closed.
  std::ofstream* file = nullptr;
};

Outputs& outputs() {
  return platform::ProcessWide<platform::ForkLock::kLog, Outputs, platform::AtFork::kRenew>::get();
}

// A forked child writes no line, nor builds one: a thread of the parent may have held one of the
// log's locks or the C library's time zone lock at the fork, and the file is the parent's. Its
// calls say what they refuse by code.
bool quiet_in_forked_child() { return process_state() == ProcessState::kForkedChild; }

// The console and the file get the line at once, from this thread, under their own leaf locks
// alone; the host's sink gets it from the log thread (sink_thread.h), so that no thread that
// logs, whatever it holds, waits for the host's code.
void write_log_line(std::string line) {
  write_log_line_without_sink(line);
  queue_for_log_sink(std::move(line));
}

void print(int level, const char* format, va_list args) {
  if (format == nullptr || quiet_in_forked_child()) return;
  write_log_line(build_log_line(level, format_log_message(format, args)));
}

}  // namespace

const char* log_level_name(int level) {
  switch (level) {
    case kLogDebug:
      return "DEBUG";
    case kLogWarning:
      return "WARNING";
    case kLogError:
      return "ERROR";
    default:
      return "UNKNOWN";
  }
}

std::string build_log_line(int level, const std::string& message) {
  // The library's clock: in the child of a fork it takes no lock of the C library's.
  const platform::LocalTime now = platform::local_time_now();
  const std::tm& t = now.calendar;
  const char* name = log_level_name(level);
  const int pid = static_cast<int>(ACE_OS::getpid());
  std::string line;
  line.reserve(message.size() + 128);
  char prefix[128];
  std::snprintf(prefix, sizeof prefix,
                "%04d-%02d-%02d %02d:%02d:%02d.%06ld pid[%d] %s: ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, now.microseconds, pid, name);
  line += prefix;
  line += message;
  line += '\n';
  return line;
}

void write_log_line_without_sink(const std::string& line) {
  if (g_cout_log.load(std::memory_order_relaxed)) write_console_line(line);
  if (g_file_log.load(std::memory_order_relaxed)) append_to_log_file(line);
}

std::string format_log_message(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  std::string message(static_cast<size_t>(length), '\0');
  std::vsnprintf(&message[0], message.size() + 1, format, args);
  return message;
}

void write_console_line(const std::string& line) {
  std::lock_guard<std::mutex> guard(outputs().console);
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
}

LogInterface::~LogInterface() = default;

void LogInterface::log(const std::string&) {}

void append_to_log_file(const std::string& line) {
  Outputs& o = outputs();
  std::lock_guard<std::mutex> guard(o.file_lock);
  if (!o.file) {
    char name[64];
    std::snprintf(name, sizeof name, "pid_%d.log", static_cast<int>(ACE_OS::getpid()));
    o.file = new std::ofstream(name, std::ios::out | std::ios::trunc);
    if (!o.file->is_open()) {
      std::printf("open log file[%s] failed!!\n", name);
      std::fflush(stdout);
      return;
    }
    *o.file << std::endl << "Begin:" << std::endl;
    std::printf("open log file[%s] successfully!\n", name);
    std::fflush(stdout);
  }
  if (!o.file->is_open()) return;
  o.file->write(line.data(), static_cast<std::streamsize>(line.size()));
  o.file->flush();
}

void close_log_file() {
  Outputs& o = outputs();
  std::lock_guard<std::mutex> guard(o.file_lock);
  delete o.file;
  o.file = nullptr;
}

void console_note(const char* text) {
  if (quiet_in_forked_child()) return;
  if (g_cout_log.load(std::memory_order_relaxed)) write_console_line(text);
}

void debug_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print(kLogDebug, format, args);
  va_end(args);
}

void warning_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print(kLogWarning, format, args);
  va_end(args);
}

void error_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print(kLogError, format, args);
  va_end(args);
}

void open_cout_log() { g_cout_log = true; }
void close_cout_log() { g_cout_log = false; }
void open_file_log() { g_file_log = true; }
void close_file_log() { g_file_log = false; }

void regist_log_handle(LogInterface* sink) {
  if (sink != nullptr) register_log_sink(sink);
}

}  // namespace com::zarq::kvr::gateway
