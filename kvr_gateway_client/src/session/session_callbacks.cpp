#include "session/session_callbacks.h"

#include <algorithm>
#include <mutex>

#include "process/lifetime/lifecycle.h"

namespace com::zarq::kvr::gateway::detail {

namespace {

bool same_thread(ACE_thread_t a, ACE_thread_t b) { return ACE_OS::thr_equal(a, b) != 0; }

}  // namespace

template <typename T, typename Of>
void SessionCallbacks::RemoveOne(std::vector<T>& list, ACE_thread_t thread, Of of) {
  // The latest first: a thread's nested callbacks and ends finish in the reverse order.
  const auto found = std::find_if(list.rbegin(), list.rend(),
                                  [&](const T& item) { return same_thread(of(item), thread); });
  if (found != list.rend()) list.erase(std::next(found).base());
}

SessionCallbacks::Call::Call(SessionCallbacks& record, Lifecycle& life, uint64_t run)
    : record_(record), life_(life) {
  // Under the life's lock: an end that overtakes the run after this finds the callback here.
  life.WhileCurrent(run, [&] {
    std::lock_guard<platform::Mutex> lock(record_.mutex_);
    record_.calls_.push_back({ACE_Thread::self(), run});
    begun_ = true;
  });
}

SessionCallbacks::Call::~Call() {
  // Forked inside the callback: the record is the parent's.
  if (!begun_ || life_.Inherited()) return;
  std::lock_guard<platform::Mutex> lock(record_.mutex_);
  RemoveOne(record_.calls_, ACE_Thread::self(), [](const Entry& e) { return e.thread; });
  record_.changed_.notify_all();
}

SessionCallbacks::Ending::Ending(SessionCallbacks& record) : record_(record) {
  std::lock_guard<platform::Mutex> lock(record_.mutex_);
  record_.ending_.push_back(ACE_Thread::self());
  record_.changed_.notify_all();
}

SessionCallbacks::Ending::~Ending() {
  std::lock_guard<platform::Mutex> lock(record_.mutex_);
  RemoveOne(record_.ending_, ACE_Thread::self(), [](ACE_thread_t t) { return t; });
  record_.changed_.notify_all();
}

void SessionCallbacks::Ending::WaitOthers(uint64_t before) {
  const ACE_thread_t self = ACE_Thread::self();
  std::unique_lock<platform::Mutex> lock(record_.mutex_);
  record_.changed_.wait(lock, [&] {
    return std::all_of(record_.calls_.begin(), record_.calls_.end(), [&](const Entry& call) {
      return call.run >= before || same_thread(call.thread, self) || record_.Ends(call.thread);
    });
  });
}

bool SessionCallbacks::Ends(ACE_thread_t thread) const {
  return std::any_of(ending_.begin(), ending_.end(),
                     [&](ACE_thread_t t) { return same_thread(t, thread); });
}

}  // namespace com::zarq::kvr::gateway::detail
