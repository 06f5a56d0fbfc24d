#ifndef KVR_TESTS_CLIENT_LOCKING_SINK_H
#define KVR_TESTS_CLIENT_LOCKING_SINK_H

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <utility>

#include "kvr_gateway/log.h"

namespace kvr_test {

// A log sink that takes the host's lock once it sees `line` (an empty text: every line). Keep it
// for the process: the library may still be inside it once another sink took its place.
class LockingSink : public com::zarq::kvr::gateway::LogInterface {
 public:
  explicit LockingSink(std::string line) : line_(std::move(line)) {}
  void log(const std::string& text) override {
    if (text.find(line_) == std::string::npos) return;
    if (!entered_once_.exchange(true)) entered.set_value();
    std::lock_guard<std::mutex> hold(host_lock);
  }
  std::mutex host_lock;
  std::promise<void> entered;

 private:
  const std::string line_;
  std::atomic<bool> entered_once_{false};
};

}  // namespace kvr_test

#endif
