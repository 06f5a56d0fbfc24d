#ifndef KVR_PLATFORM_SEMAPHORE_H
#define KVR_PLATFORM_SEMAPHORE_H

#include <semaphore.h>

#include <cstdint>

namespace com::zarq::kvr::gateway {

// A counting semaphore of the process (not shared between processes). Timed waits run on the
// monotonic clock, so a change of the wall clock neither shortens nor stretches them; a wait that
// a signal interrupts goes on waiting.
//
// Threads: any thread posts and waits.
class Semaphore {
 public:
  explicit Semaphore(unsigned int initial = 0);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Raises the count by one; false only when the count is already at its maximum.
  bool Post();
  // Waits until the count is positive and lowers it by one.
  void Wait();
  // As Wait, for at most timeout_ms milliseconds (0 tests without waiting); false on time-out.
  bool TimedWait(int64_t timeout_ms);
  // Lowers the count by one when it is positive; false at once otherwise.
  bool TryWait();

 private:
  sem_t sem_;
};

}  // namespace com::zarq::kvr::gateway

#endif
