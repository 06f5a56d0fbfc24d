/*
 * Implements Lifecycle. One mutex guards the Close flag, the run number, the user count and the
 * end, and changed_ wakes every waiter whenever any of them moves. Users pair Enter with Leave.
 * BeginClose and EndClose bracket a Close, while Interrupt and Retire only raise the run. After
 * Retire, the last Leave runs the end outside the lock. Public calls that check Inherited do so
 * before locking, so a forked child never takes the parent's mutex.
 */
#include "process/lifetime/lifecycle.h"

#include <cassert>
#include <chrono>

#include "kvr_gateway/error_code.h"
#include "platform/fork_count.h"
#include "process/lifetime/process_state.h"
#include "process/lifetime/wait_rule.h"

namespace com::zarq::kvr::gateway {

// A later mismatch with the current fork count means this object came through a fork.
Lifecycle::Lifecycle() : forks_(platform::forks_since_load()) {}

bool Lifecycle::Inherited() const {
  return process_state() == ProcessState::kForkedChild || platform::forks_since_load() != forks_;
}

int Lifecycle::EndCode() const {
  return Inherited() ? ERR_START_HANDLE_THREAD : ERR_CLIENT_QUITTING;
}

bool Lifecycle::Enter(uint64_t* run, Entry entry) {
  if (Inherited()) return false;
  std::lock_guard<platform::Mutex> lock(mutex_);
  // No user left: the end has run, or runs now.
  if (retired() && !(entry == Entry::kWhileKept && users_ > 0)) return false;
  ++users_;
  *run = run_;
  return true;
}

void Lifecycle::Leave() {
  if (Inherited()) return;
  std::function<void()> end;
  {
    std::lock_guard<platform::Mutex> lock(mutex_);
    // Only the last user wakes WaitUsers and, once retired, copies the end. The end runs after the
    // lock is released because it destroys this object, mutex included.
    if (--users_ != 0) return;
    changed_.notify_all();
    if (retired()) end = end_;
  }
  if (end) end();
}

void Lifecycle::WaitUsers() {
  // A user may be a host's login inside a callback, or this client's own callback.
  assert(may_wait_for(Waitee::kCallbackThread));
  std::unique_lock<platform::Mutex> lock(mutex_);
  // Else new users could keep it waiting for ever.
  assert(retired());
  changed_.wait(lock, [this] { return users_ == 0; });
}

uint64_t Lifecycle::run() const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  return run_;
}

bool Lifecycle::Current(uint64_t run) const {
  if (Inherited()) return false;
  std::lock_guard<platform::Mutex> lock(mutex_);
  return !retired() && run_ == run;
}

bool Lifecycle::SleepWhileCurrent(int ms, uint64_t run) {
  if (Inherited()) return false;
  std::unique_lock<platform::Mutex> lock(mutex_);
  // wait_for returns the predicate's final value, and true means the run was overtaken, so the
  // result is negated. For example, a Close during the sleep returns false early.
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return retired() || run_ != run; });
}

bool Lifecycle::WaitForClose(std::unique_lock<platform::Mutex>& lock) {
  if (!closing_) return true;
  if (!may_wait_for(Waitee::kCallbackThread)) return false;
  changed_.wait(lock, [this] { return !closing_; });
  return true;
}

bool Lifecycle::BeginClose() {
  std::unique_lock<platform::Mutex> lock(mutex_);
  if (closing_) {
    // The second Close only waits, whether or not its thread may. It returns false so its caller
    // leaves the work to the first Close.
    WaitForClose(lock);
    return false;
  }
  ++run_;
  closing_ = true;
  changed_.notify_all();
  return true;
}

void Lifecycle::EndClose() {
  std::lock_guard<platform::Mutex> lock(mutex_);
  closing_ = false;
  changed_.notify_all();
}

void Lifecycle::Interrupt() {
  std::lock_guard<platform::Mutex> lock(mutex_);
  ++run_;
  changed_.notify_all();
}

void Lifecycle::Retire(std::function<void()> end) {
  {
    std::lock_guard<platform::Mutex> lock(mutex_);
    if (retired()) return;
    ++run_;
    end_ = end;
    changed_.notify_all();
    // With users left, the last Leave runs end_ instead of this call.
    if (users_ != 0) return;
  }
  // A copy: the end destroys this life.
  end();
}

}  // namespace com::zarq::kvr::gateway
