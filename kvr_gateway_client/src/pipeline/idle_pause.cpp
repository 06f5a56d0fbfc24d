#include "pipeline/idle_pause.h"

#include "kvr_gateway/message_queue.h"
#include "kvr_gateway/settings.h"
#include "platform/clock.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

int thread_sleep_ms() {
  const int micros = get_int_property_value("thread_sleep_time");
  return micros > 0 ? micros / 1000 : 0;
}

IdlePause IdlePause::WhileSleepTimeSet() {
  return get_int_property_value("thread_sleep_time") > 0 ? FromSettings() : None();
}

bool IdlePause::Take(MessageQueue& queue, VantrelMessage*& message) {
  if (ms_ > 0) {
    busy_ = queue.WaitForMessage(message, ms_, busy_);
    return busy_;
  }
  if (queue.TryGetMessage(message)) return true;
  if (ms_ == 0) platform::sleep_ms(0);
  return false;
}

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
