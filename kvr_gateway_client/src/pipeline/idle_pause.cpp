#include "pipeline/idle_pause.h"

#include <chrono>

#include "kvr_gateway/message_queue.h"
#include "kvr_gateway/settings.h"
#include "platform/clock.h"
#include "process/properties/property_names.h"

namespace com::zarq::kvr::gateway {

int thread_sleep_ms() {
  const int micros = get_int_property_value(property::kThreadSleepTime);
  return micros > 0 ? micros / 1000 : 0;
}

IdlePause IdlePause::WhileSleepTimeSet() {
  return get_int_property_value(property::kThreadSleepTime) > 0 ? FromSettings() : None();
}

bool IdlePause::Take(MessageQueue& queue, VantrelMessage*& message) {
  if (ms_ > 0) {
    const auto start = std::chrono::steady_clock::now();
    if (!queue.WaitForMessage(message, ms_ < kStopLookMs ? ms_ : kStopLookMs, spin_)) {
      spin_ = false;
      return false;
    }
    // A spin pays while the next message comes within one of the queue running dry; past that
    // it only burns the processor, so the stage sleeps at once until the gaps shorten again.
    spin_ = std::chrono::steady_clock::now() - start < MessageQueue::kStageSpin;
    return true;
  }
  if (queue.TryGetMessage(message)) return true;
  if (ms_ == 0) platform::sleep_ms(0);
  return false;
}

}  // namespace com::zarq::kvr::gateway
