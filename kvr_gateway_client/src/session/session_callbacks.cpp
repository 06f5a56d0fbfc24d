#include "session/session_callbacks.h"

#include <algorithm>
#include <mutex>

#include "process/lifetime/lifecycle.h"

namespace com::zarq::kvr::gateway::detail {

namespace {

bool same_thread(ACE_thread_t a, ACE_thread_t b) { return ACE_OS::thr_equal(a, b) != 0; }

}  // namespace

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
  const ACE_thread_t self = ACE_Thread::self();
  std::lock_guard<platform::Mutex> lock(record_.mutex_);
  std::vector<Entry>& calls = record_.calls_;
  // The latest first: a thread's nested callbacks finish in the reverse order.
  const auto found = std::find_if(calls.rbegin(), calls.rend(), [&](const Entry& call) {
    return same_thread(call.thread, self);
  });
  if (found != calls.rend()) calls.erase(std::next(found).base());
  record_.changed_.notify_all();
}

SessionCallbacks::Ending::Ending(SessionCallbacks& record) : record_(record) {
  const ACE_thread_t self = ACE_Thread::self();
  std::lock_guard<platform::Mutex> lock(record_.mutex_);
  order_ = ++record_.ends_;
  for (Entry& call : record_.calls_) {
    if (same_thread(call.thread, self)) call.end = order_;
  }
  record_.changed_.notify_all();
}

void SessionCallbacks::Ending::WaitOthers(uint64_t before) {
  const ACE_thread_t self = ACE_Thread::self();
  std::unique_lock<platform::Mutex> lock(record_.mutex_);
  // A thread in an end that began earlier is waited for through that end and its callback: that
  // end waits for no thread of this one's.
  record_.changed_.wait(lock, [&] {
    return std::all_of(record_.calls_.begin(), record_.calls_.end(), [&](const Entry& call) {
      return call.run >= before || call.end > order_ || same_thread(call.thread, self);
    });
  });
}

}  // namespace com::zarq::kvr::gateway::detail
