#include "process/lifetime/lifecycle.h"

#include <cassert>
#include <chrono>

#include "process/lifetime/wait_rule.h"

namespace com::zarq::kvr::gateway {

bool Lifecycle::Enter(uint64_t* run) {
  std::lock_guard<platform::Mutex> lock(mutex_);
  if (retired_) return false;
  ++operations_;
  *run = run_;
  return true;
}

void Lifecycle::Leave() {
  std::function<void()> end;
  {
    std::lock_guard<platform::Mutex> lock(mutex_);
    if (--operations_ != 0) return;
    changed_.notify_all();
    end.swap(end_when_unused_);
  }
  if (end) end();
}

bool Lifecycle::EndWhenUnused(std::function<void()> end) {
  std::lock_guard<platform::Mutex> lock(mutex_);
  // Else new operations could keep it for ever.
  assert(retired_);
  if (operations_ == 0) return false;
  end_when_unused_ = std::move(end);
  return true;
}

void Lifecycle::WaitOperations() {
  std::unique_lock<platform::Mutex> lock(mutex_);
  // Else new operations could keep it waiting for ever.
  assert(retired_);
  changed_.wait(lock, [this] { return operations_ == 0; });
}

uint64_t Lifecycle::run() const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  return run_;
}

bool Lifecycle::Current(uint64_t run) const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  return !retired_ && run_ == run;
}

bool Lifecycle::SleepWhileCurrent(int ms, uint64_t run) {
  std::unique_lock<platform::Mutex> lock(mutex_);
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return retired_ || run_ != run; });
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

void Lifecycle::Retire() {
  std::lock_guard<platform::Mutex> lock(mutex_);
  ++run_;
  retired_ = true;
  changed_.notify_all();
}

}  // namespace com::zarq::kvr::gateway
