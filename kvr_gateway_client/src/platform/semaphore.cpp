/*
 * Wraps an unnamed POSIX semaphore private to the process (pshared 0), retrying waits that a
 * signal interrupts; timed waits build an absolute monotonic deadline.
 */
#include "platform/semaphore.h"

#include <cerrno>
#include <ctime>

namespace com::zarq::kvr::gateway {

Semaphore::Semaphore(unsigned int initial) { sem_init(&sem_, 0, initial); }

Semaphore::~Semaphore() { sem_destroy(&sem_); }

bool Semaphore::Post() { return sem_post(&sem_) == 0; }

void Semaphore::Wait() {
  // Only EINTR retries; any other error ends the wait.
  while (sem_wait(&sem_) != 0 && errno == EINTR) {
  }
}

bool Semaphore::TryWait() {
  while (sem_trywait(&sem_) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool Semaphore::TimedWait(int64_t timeout_ms) {
  // A zero or negative time-out only tests.
  if (timeout_ms <= 0) return TryWait();
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000);
  // Example: 2500 ms adds 2 s and 500,000,000 ns; a sum past one second carries into tv_sec.
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // The deadline is absolute, so a wait resumed after a signal keeps the original end.
  while (sem_clockwait(&sem_, CLOCK_MONOTONIC, &deadline) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace com::zarq::kvr::gateway
