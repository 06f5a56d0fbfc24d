#ifndef KVR_PIPELINE_IDLE_PAUSE_H
#define KVR_PIPELINE_IDLE_PAUSE_H

namespace com::zarq::kvr::gateway {

class MessageQueue;
class VantrelMessage;

// thread_sleep_time (microseconds) as whole milliseconds.
int thread_sleep_ms();

// How a pipeline thread with an empty queue pauses: not at all (it polls), for no time (a
// yield, what the default thread_sleep_time gives), or for whole milliseconds spent waiting on
// the queue itself, so that the next message ends the pause at once. A long pause is taken in
// slices of at most kStopLookMs, after each of which the thread looks whether it must end, so
// that a Close never waits out thread_sleep_time. While messages come
// close together, a thread checks the queue for a short while before it sleeps: waking a
// sleeping thread for every message would cost more than the message. When they come further
// apart than that, it sleeps at once. One per thread.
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

  static constexpr int kStopLookMs = 20;

 private:
  explicit IdlePause(int ms) : ms_(ms) {}
  int ms_;
  bool spin_ = false;  // the last message came within a spin of the queue running dry
};

}  // namespace com::zarq::kvr::gateway

#endif
