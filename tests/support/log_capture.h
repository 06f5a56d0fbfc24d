#ifndef KVR_TESTS_SUPPORT_LOG_CAPTURE_H
#define KVR_TESTS_SUPPORT_LOG_CAPTURE_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kvr_gateway/log.h"
#include "process/log/sink_thread.h"

namespace kvr_test {

// Collects every log line of the process. The library keeps the registered sink for good,
// so one instance lives for the whole test binary: use LogCapture::instance(). The lines come
// from the library's log thread: every read first waits, bounded, until that thread has handed
// on the lines written before it.
class LogCapture : public com::zarq::kvr::gateway::LogInterface {
 public:
  static LogCapture& instance() {
    static LogCapture* capture = [] {
      auto* c = new LogCapture();
      com::zarq::kvr::gateway::regist_log_handle(c);
      return c;
    }();
    return *capture;
  }

  void log(const std::string& line) override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(line);
      hook = hook_;
    }
    added_.notify_all();
    if (hook) hook(line);
  }

  // Runs `hook` with every later line, on the log thread as the sink gets it (null: no hook). To
  // act on the thread that writes a line, at that moment, see support/console_tap.h.
  void set_hook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    hook_ = std::move(hook);
  }

  std::vector<std::string> lines() const {
    caught_up();
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

  void clear() {
    caught_up();
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
  }

  // Lines whose message part (after "LEVEL: ") equals `message`, without the line end.
  int count_message(const std::string& message) const {
    caught_up();
    std::lock_guard<std::mutex> guard(lock_);
    return count_message_locked(message);
  }

  // Waits, at most `bound`, until `count` lines have the message part `message`: another thread
  // writes them. False when they did not come.
  bool wait_message(const std::string& message, int count,
                    std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> guard(lock_);
    return added_.wait_for(guard, bound, [&] { return count_message_locked(message) >= count; });
  }

  // Lines of `level` ("DEBUG", "WARNING" or "ERROR") whose message part equals `message`.
  int count_message_at(const std::string& level, const std::string& message) const {
    const std::string marker = "] " + level + ": ";
    caught_up();
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(marker) != std::string::npos && message_of(l) == message;
    }));
  }

  // Lines whose message part contains `text`.
  int count_containing(const std::string& text) const {
    caught_up();
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return message_of(l).find(text) != std::string::npos;
    }));
  }

  // The message part of a line: what follows "DEBUG: ", "WARNING: " or "ERROR: ", without
  // the final line end.
  static std::string message_of(const std::string& line) {
    for (const char* level : {"] DEBUG: ", "] WARNING: ", "] ERROR: ", "] UNKNOWN: "}) {
      const size_t at = line.find(level);
      if (at != std::string::npos) {
        std::string message = line.substr(at + std::char_traits<char>::length(level));
        if (!message.empty() && message.back() == '\n') message.pop_back();
        return message;
      }
    }
    return line;
  }

 private:
  LogCapture() = default;

  static void caught_up() {
    com::zarq::kvr::gateway::wait_log_sink_caught_up(std::chrono::seconds(10));
  }

  int count_message_locked(const std::string& message) const {
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return message_of(l) == message;
    }));
  }

  mutable std::mutex lock_;
  mutable std::condition_variable added_;
  std::vector<std::string> lines_;
  std::function<void(const std::string&)> hook_;
};

}  // namespace kvr_test

#endif
