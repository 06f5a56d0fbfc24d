#ifndef KVR_PLATFORM_MUTEX_H
#define KVR_PLATFORM_MUTEX_H

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/held_locks.h"

namespace com::zarq::kvr::gateway::platform {

// A mutex of the library's: std::mutex, counted while held (held_locks.h). The standard guards
// hold it as any other.
//
// Threads: as std::mutex.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() {
    mutex_.lock();
    count_lock();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    count_lock();
    return true;
  }
  void unlock() {
    mutex_.unlock();
    count_unlock();
  }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// A condition variable for a Mutex. The waiting thread counts the mutex as held throughout: it
// runs nothing meanwhile.
//
// Threads: as std::condition_variable.
class CondVar {
 public:
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(std::unique_lock<Mutex>& lock) {
    std::unique_lock<std::mutex> native(lock.mutex()->mutex_, std::adopt_lock);
    cv_.wait(native);
    native.release();
  }
  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate done) {
    while (!done()) wait(lock);
  }
  // False when `done` still says no after `timeout`.
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(std::unique_lock<Mutex>& lock, const std::chrono::duration<Rep, Period>& timeout,
                Predicate done) {
    std::unique_lock<std::mutex> native(lock.mutex()->mutex_, std::adopt_lock);
    const bool result = cv_.wait_for(native, timeout, done);
    native.release();
    return result;
  }

 private:
  std::condition_variable cv_;
};

}  // namespace com::zarq::kvr::gateway::platform

#endif
