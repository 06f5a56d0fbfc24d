#ifndef KVR_TESTS_CLIENT_CALLBACK_LOCK_PROBE_H
#define KVR_TESTS_CLIENT_CALLBACK_LOCK_PROBE_H

// A callback that takes a lock which a host thread holds across a call: the pieces that let a
// test see whether the call waits for that callback, without hanging when it does.

#include <ace/OS_NS_sys_time.h>
#include <ace/Recursive_Thread_Mutex.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/client_test_support.h"
#include "kvr_gateway/client_factory.h"

namespace kvr_test {

// The lock a host holds across a call: one of its own, or the factory's mutex.
//
// Threads: taken and let go of on any thread, each time on the thread that took it.
class HostHeldLock {
 public:
  enum Kind { kHostsOwn, kFactoryMutex };

  explicit HostHeldLock(Kind kind) : kind_(kind) {}

  void take() {
    if (kind_ == kHostsOwn) {
      own_.lock();
    } else {
      gw::get_factory_mutex().acquire();
    }
  }
  void let_go() {
    if (kind_ == kHostsOwn) {
      own_.unlock();
    } else {
      gw::get_factory_mutex().release();
    }
  }
  // Takes it, unless `bound` passes first. The host's own lock is tried, not taken with a time-out
  // (ThreadSanitizer does not see a timed lock's take, and would report its unlock).
  bool take_within(std::chrono::milliseconds bound) {
    if (kind_ == kHostsOwn) {
      const auto deadline = std::chrono::steady_clock::now() + bound;
      while (!own_.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return true;
    }
    ACE_Time_Value wait;
    wait.msec(static_cast<long>(bound.count()));
    ACE_Time_Value deadline = ACE_OS::gettimeofday() + wait;
    return gw::get_factory_mutex().acquire(deadline) == 0;
  }

 private:
  const Kind kind_;
  std::mutex own_;
};

// What a thread is to the test: the library's own (a worker or the heartbeat thread), the host
// thread that holds the lock across the call, or a host thread that brings a callback about (a
// login, a request).
enum class ThreadRole { kLibrary, kHolder, kTrigger };

inline ThreadRole& thread_role() {
  thread_local ThreadRole role = ThreadRole::kLibrary;
  return role;
}

// One meeting of a callback and the host thread that holds the lock: the callback says it is
// inside, waits until the host holds the lock, then takes it. It gives up after `bound`: the call
// kept the lock that long, so it waits for the callback, and giving up ends that wait, so that
// the next meeting can still run.
//
// Threads: the callback's side on the callback's thread, the host's on the holder's.
class LockMeeting {
 public:
  LockMeeting(HostHeldLock& lock, std::chrono::milliseconds bound) : lock_(lock), bound_(bound) {}

  // The callback's side.
  void InCallback() {
    inside_.set_value();
    // The host takes the lock at once once it heard of this; it may have given up on the cell.
    if (held_.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
      if (lock_.take_within(bound_)) {
        lock_.let_go();
      } else {
        gave_up_ = true;
      }
    }
    returned_.set_value();
  }

  // The host's side.
  bool WaitInside(std::chrono::milliseconds bound) {
    return inside_future_.wait_for(bound) == std::future_status::ready;
  }
  void Held() { held_promise_.set_value(); }
  bool WaitReturned(std::chrono::milliseconds bound) {
    return returned_future_.wait_for(bound) == std::future_status::ready;
  }
  bool gave_up() const { return gave_up_.load(); }

 private:
  HostHeldLock& lock_;
  const std::chrono::milliseconds bound_;
  std::promise<void> inside_;
  std::future<void> inside_future_ = inside_.get_future();
  std::promise<void> held_promise_;
  std::shared_future<void> held_ = held_promise_.get_future().share();
  std::promise<void> returned_;
  std::future<void> returned_future_ = returned_.get_future();
  std::atomic<bool> gave_up_{false};
};

// Records like its base; the one callback armed, called on a thread of the armed role, meets
// the host there once.
//
// Threads: its callbacks on any thread, several at once; Arm and Disarm on any other.
class LockTakingHandle : public RecordingHandle {
 public:
  enum Callback {
    kMarketData,
    kQueryResponse,
    kSubscribeResponse,
    kLoginSuccess,
    kLoginFailed,
    kReconnect,
    kNoConnections
  };

  void Arm(Callback which, ThreadRole on, std::shared_ptr<LockMeeting> meeting) {
    std::lock_guard<std::mutex> lock(mutex_);
    which_ = which;
    on_ = on;
    armed_ = std::move(meeting);
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_.reset();
  }

  void OnMarketData(const model::MarketData& data) override {
    RecordingHandle::OnMarketData(data);
    Meet(kMarketData);
  }
  void OnQueryResponse(const model::MDQueryResponse& r) override {
    RecordingHandle::OnQueryResponse(r);
    Meet(kQueryResponse);
  }
  void OnSubscribeResponse(const model::MDSubscribeResponse& r) override {
    RecordingHandle::OnSubscribeResponse(r);
    Meet(kSubscribeResponse);
  }
  void OnLoginSuccess() override {
    RecordingHandle::OnLoginSuccess();
    Meet(kLoginSuccess);
  }
  void OnLoginFailed(int code, const std::string& text) override {
    RecordingHandle::OnLoginFailed(code, text);
    Meet(kLoginFailed);
  }
  void OnReconnect() override {
    RecordingHandle::OnReconnect();
    Meet(kReconnect);
  }
  void OnNoConnections() override {
    RecordingHandle::OnNoConnections();
    Meet(kNoConnections);
  }

 private:
  void Meet(Callback which) {
    std::shared_ptr<LockMeeting> meeting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (armed_ == nullptr || which != which_ || thread_role() != on_) return;
      meeting = std::move(armed_);
    }
    meeting->InCallback();
  }

  std::mutex mutex_;
  Callback which_ = kMarketData;
  ThreadRole on_ = ThreadRole::kLibrary;
  std::shared_ptr<LockMeeting> armed_;
};

}  // namespace kvr_test

#endif
