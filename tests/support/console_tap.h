#ifndef KVR_TESTS_SUPPORT_CONSOLE_TAP_H
#define KVR_TESTS_SUPPORT_CONSOLE_TAP_H

#include <functional>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <utility>

#include "kvr_gateway/log.h"

namespace kvr_test {

// Runs a hook with every line the library writes to the console, on the thread that writes it,
// at that moment: so a test can stop a thread of the library at a given step (the host's log
// sink hears of the line later, on the log thread). The hook runs while the library holds its
// console lock, so one that waits for another thread that may write to the console closes the
// console log first (close_cout_log). While a tap lives the console log is on and its lines go
// nowhere else; make it while the console log is off (as the tests run), when no thread of the
// library writes to std::cout. One tap at a time.
class ConsoleTap {
 public:
  explicit ConsoleTap(std::function<void(const std::string&)> hook) {
    Buffer::instance().set_hook(std::move(hook));
    com::zarq::kvr::gateway::open_cout_log();
  }
  ~ConsoleTap() {
    com::zarq::kvr::gateway::close_cout_log();
    Buffer::instance().set_hook(nullptr);
  }
  ConsoleTap(const ConsoleTap&) = delete;
  ConsoleTap& operator=(const ConsoleTap&) = delete;

 private:
  // std::cout's buffer from the first tap on, for the process (threads may write to std::cout
  // at exit): with no hook it passes everything on to the buffer it took the place of.
  class Buffer : public std::streambuf {
   public:
    static Buffer& instance() {
      static Buffer* buffer = [] {
        auto* b = new Buffer(std::cout.rdbuf());
        std::cout.rdbuf(b);
        return b;
      }();
      return *buffer;
    }

    void set_hook(std::function<void(const std::string&)> hook) {
      std::lock_guard<std::mutex> lock(mutex_);
      hook_ = std::move(hook);
    }

   protected:
    std::streamsize xsputn(const char* text, std::streamsize n) override {
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = hook_;
      }
      if (!hook) return next_->sputn(text, n);
      hook(std::string(text, static_cast<size_t>(n)));
      return n;
    }
    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      const char ch = traits_type::to_char_type(c);
      return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    int sync() override { return next_->pubsync(); }

   private:
    explicit Buffer(std::streambuf* next) : next_(next) {}
    std::streambuf* const next_;
    std::mutex mutex_;
    std::function<void(const std::string&)> hook_;
  };
};

}  // namespace kvr_test

#endif
