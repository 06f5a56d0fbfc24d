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
#include "platform/fork_locks.h"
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

// The log's locks are plain leaves, under which nothing is logged and no other lock is taken.
// They are never destroyed, so that threads still logging while the process exits never touch a
// destroyed mutex; a child of a fork makes its own (see below).
//
// The file's guards the creation, the writes and the destruction of the log file stream, so a
// line is never written into a stream that fini_env is closing.
std::mutex*& log_file_mutex_slot() {
  static auto* m = new std::mutex();
  return m;
}

std::mutex& log_file_mutex() { return *log_file_mutex_slot(); }

// Keeps the console lines of different threads and writers whole.
std::mutex*& console_lock_slot() {
  static auto* lock = new std::mutex();
  return lock;
}

// The open file; a stream that failed to open stays here too, so that no further opening is
// tried until it is closed. A plain pointer: nothing destroys it at exit under a thread still
// logging.
std::ofstream* g_file = nullptr;

// A child of a fork, which writes lines only when its parent never set up, takes no lock of the
// log that a thread of the parent may have held at the fork (the console's, held while a slow
// reader makes room, cannot be held across a fork): it makes its own (the old ones are left
// behind), and leaves the parent's file, maybe half written, to open its own.
void renew_in_child() {
  log_file_mutex_slot() = new std::mutex();
  console_lock_slot() = new std::mutex();
  g_file = nullptr;
}

// At load, so that no lock is being made at a fork.
int watch_forks() {
  log_file_mutex_slot();
  console_lock_slot();
  return platform::at_fork(platform::ForkLock::kLog, {nullptr, nullptr, renew_in_child});
}

[[maybe_unused]] const int g_fork_steps = watch_forks();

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
  std::lock_guard<std::mutex> guard(*console_lock_slot());
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
}

LogInterface::~LogInterface() = default;

void LogInterface::log(const std::string&) {}

void append_to_log_file(const std::string& line) {
  std::lock_guard<std::mutex> guard(log_file_mutex());
  if (!g_file) {
    char name[64];
    std::snprintf(name, sizeof name, "pid_%d.log", static_cast<int>(ACE_OS::getpid()));
    g_file = new std::ofstream(name, std::ios::out | std::ios::trunc);
    if (!g_file->is_open()) {
      std::printf("open log file[%s] failed!!\n", name);
      std::fflush(stdout);
      return;
    }
    *g_file << std::endl << "Begin:" << std::endl;
    std::printf("open log file[%s] successfully!\n", name);
    std::fflush(stdout);
  }
  if (!g_file->is_open()) return;
  g_file->write(line.data(), static_cast<std::streamsize>(line.size()));
  g_file->flush();
}

void close_log_file() {
  std::lock_guard<std::mutex> guard(log_file_mutex());
  delete g_file;
  g_file = nullptr;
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
