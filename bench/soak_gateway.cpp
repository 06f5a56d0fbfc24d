/*
 * Runs one test gateway with a thread of its own that takes its event lines and stamps each with
 * the moment it was read, keeping them under a mutex so events() can copy them from any thread.
 * Stop runs once, also from the destructor: it stamps stopped_at, stops the gateway, ends and
 * joins the stamper, then drains the remaining lines with zero-wait takes.
 */
#include "soak_gateway.h"

namespace relogin_soak {

namespace {

constexpr auto kTakeWait = std::chrono::milliseconds(100);

}  // namespace

StampedGateway::StampedGateway(const std::vector<std::string>& args)
    : gateway_(args), ready_at_(Clock::now()), stopped_at_(ready_at_) {
  // The stamper starts only when the gateway came up; otherwise stamper_ is never joinable and
  // Stop skips the join.
  if (gateway_.ready()) stamper_ = std::thread([this] { Stamp(); });
}

StampedGateway::~StampedGateway() { Stop(); }

void StampedGateway::Stamp() {
  while (!stopping_.load()) {
    const Clock::time_point asked = Clock::now();
    std::string line = gateway_.wait_event("", kTakeWait);
    if (!line.empty()) {
      Keep(std::move(line));
    } else if (Clock::now() - asked < kTakeWait) {
      // Nothing left and no wait: the process has ended, and Stop is on its way.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

void StampedGateway::Keep(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back({Clock::now(), std::move(line)});
}

void StampedGateway::Stop() {
  if (stopped_) return;
  stopped_ = true;
  stopped_at_ = Clock::now();
  // Its reader has every line once this returns.
  gateway_.stop();
  // Set only after the gateway has stopped, so the stamper keeps taking lines during shutdown; the
  // zero-wait loop below collects whatever it left.
  stopping_ = true;
  if (stamper_.joinable()) stamper_.join();
  for (std::string line = gateway_.wait_event("", std::chrono::milliseconds(0)); !line.empty();
       line = gateway_.wait_event("", std::chrono::milliseconds(0))) {
    Keep(std::move(line));
  }
}

std::vector<StampedEvent> StampedGateway::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

}  // namespace relogin_soak
