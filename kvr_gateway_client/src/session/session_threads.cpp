#include "session/session_threads.h"

#include <ace/Thread.h>

#include <cassert>
#include <new>

#include "kvr_gateway/log.h"
#include "platform/mutex.h"
#include "platform/thread_manager.h"
#include "process/lifetime/deferred_work.h"
#include "process/lifetime/wait_rule.h"
#include "session/net_session.h"

namespace com::zarq::kvr::gateway::detail {

namespace {

// The serial of the SessionThreads whose thread this is (0: none). Never cleared, and of no
// destructor, so that it holds while the thread's objects of thread storage end, after its
// function has returned.
thread_local uint64_t t_serial = 0;

void* thread_main(void* arg) {
  auto* self = static_cast<SessionThread*>(arg);
  if (self == nullptr || self->session == nullptr) {
    error_print("invalid client... %s thread quit....\n", self != nullptr ? self->name : "");
    return nullptr;
  }
  t_serial = self->serial;
  self->body(*self->session, *self);
  debug_print("%s thread quit...\n", self->name);
  // The last thing the thread does with its session, which it may be the last to hold.
  self->session->Release();
  return nullptr;
}

}  // namespace

SessionThreads::SessionThreads() : serial_(new_work_owner()), owner_(serial_) {}

SessionThreads::~SessionThreads() { assert(heartbeat_ == nullptr && receive_ == nullptr); }

int SessionThreads::Start(Role role, NetSession* session, const char* name,
                          SessionThread::Body body, uint64_t run, uint64_t link, int failure) {
  auto* thread = new (std::nothrow) SessionThread(session, serial_, name, body, run, link);
  if (thread != nullptr) session->Hold();
  const int ret = thread == nullptr ? -1 : platform::start_thread(thread_main, thread, &thread->id);
  if (ret == -1) {
    error_print("start %s thread failed! ret=%d\n", name, ret);
    // Never the last hold: the starter holds the session.
    if (thread != nullptr) session->Release();
    delete thread;
    return failure;
  }
  std::lock_guard<platform::Mutex> lock(mutex_);
  slot(role) = thread;
  return 0;
}

bool SessionThreads::running(Role role) const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  return (role == kHeartbeat ? heartbeat_ : receive_) != nullptr;
}

SessionThread* SessionThreads::Own(Role role) const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  return RunningAs(role, ACE_Thread::self());
}

bool SessionThreads::OnOwnThread() const { return t_serial == serial_; }

SessionThread* SessionThreads::RunningAs(Role role, ACE_thread_t thread) const {
  SessionThread* running = role == kHeartbeat ? heartbeat_ : receive_;
  return running != nullptr && ACE_OS::thr_equal(running->id, thread) != 0 ? running : nullptr;
}

void SessionThreads::Stop(Role role) {
  std::unique_lock<platform::Mutex> lock(mutex_);
  SessionThread* thread = nullptr;
  std::swap(thread, slot(role));
  if (thread == nullptr) return;
  // A heartbeat thread may take this mutex (its relogin stops the receive thread): it is waited
  // for without it. Left running, never freed, when no thread can end it.
  if (role == kHeartbeat) lock.unlock();
  const Waitee kind = role == kHeartbeat ? Waitee::kCallbackThread : Waitee::kQuietThread;
  end_now_or_later(owner_, kind, [thread] {
    platform::join_thread(thread->id);
    delete thread;
  });
}

void SessionThreads::WaitEnded() const { wait_deferred(owner_); }

}  // namespace com::zarq::kvr::gateway::detail
