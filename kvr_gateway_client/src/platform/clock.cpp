#include "platform/clock.h"

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace com::zarq::kvr::gateway::platform {

int64_t wall_clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t monotonic_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t unique_stamp_ms() {
  static std::atomic<int64_t> last{0};
  const int64_t now = wall_clock_ms();
  int64_t previous = last.load(std::memory_order_relaxed);
  int64_t next;
  do {
    next = now > previous ? now : previous + 1;
  } while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
  return next;
}

LocalTime local_time_now() {
  struct timeval now {};
  gettimeofday(&now, nullptr);
  LocalTime result{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &result.calendar);
  result.microseconds = static_cast<long>(now.tv_usec);
  return result;
}

void sleep_ms(int64_t milliseconds) {
  if (milliseconds <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace com::zarq::kvr::gateway::platform
