#ifndef KVR_BENCH_SOAK_GATEWAY_H
#define KVR_BENCH_SOAK_GATEWAY_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_gateway.h"

namespace relogin_soak {

using Clock = std::chrono::steady_clock;

// An event line of the test gateway and the moment this process read it (a few ms after the
// gateway wrote it at most, which is far below what the soak measures).
struct StampedEvent {
  Clock::time_point at;
  std::string line;
};

// One test gateway process whose event lines are kept with their moments, so that events of
// several processes (a restart is a new process on the same port) can be laid on one time line.
// Threads: made, stopped and destroyed on one thread; a thread of its own takes and stamps the
// lines; events() from any thread.
class StampedGateway {
 public:
  // `args` are the gateway's options; ready() tells whether it started.
  explicit StampedGateway(const std::vector<std::string>& args);
  ~StampedGateway();
  StampedGateway(const StampedGateway&) = delete;
  StampedGateway& operator=(const StampedGateway&) = delete;

  bool ready() const { return gateway_.ready(); }
  // When the process reported "ready" (the constructor's return).
  Clock::time_point ready_at() const { return ready_at_; }
  // Ends the process; from then on events() holds every line it wrote. Its connections ended
  // at stopped_at().
  void Stop();
  Clock::time_point stopped_at() const { return stopped_at_; }
  std::vector<StampedEvent> events() const;

 private:
  void Stamp();
  void Keep(std::string line);

  kvr_test::TestGateway gateway_;
  Clock::time_point ready_at_;
  Clock::time_point stopped_at_;
  bool stopped_ = false;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<StampedEvent> events_;
  std::thread stamper_;
};

}  // namespace relogin_soak

#endif
