#ifndef KVR_GATEWAY_PIPELINE_IDLE_PAUSE_H
#define KVR_GATEWAY_PIPELINE_IDLE_PAUSE_H

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

class MessageQueue;
class VantrelMessage;

// thread_sleep_time (microseconds) as whole milliseconds.
int thread_sleep_ms();

// How a pipeline thread with an empty queue pauses: not at all (it polls), for no time (a
// yield, what the default thread_sleep_time gives), or for whole milliseconds spent waiting on
// the queue itself, so that the next message ends the pause at once. A thread that has just
// handled a message checks the queue for a short while before it sleeps: waking a sleeping
// thread for every message would cost more than the message. One per thread.
class IdlePause {
 public:
  // The thread polls.
  static IdlePause None() { return IdlePause(-1); }
  // thread_sleep_time rounded down to whole milliseconds; 0 yields.
  static IdlePause FromSettings() { return IdlePause(thread_sleep_ms()); }
  // The rule of the dispatch stage and the workers: FromSettings while thread_sleep_time is
  // above 0, else None.
  static IdlePause WhileSleepTimeSet();

  // Takes the oldest message of `queue`, the caller being its only consumer; when there is
  // none, pauses and takes one that came meanwhile. False when none came.
  bool Take(MessageQueue& queue, VantrelMessage*& message);

 private:
  explicit IdlePause(int ms) : ms_(ms) {}
  int ms_;
  bool busy_ = false;  // the last take brought a message
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
