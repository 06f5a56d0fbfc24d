#include "session/session_threads.h"

#include <ace/OS_NS_Thread.h>

#include <new>

#include "kvr_gateway/log.h"
#include "process/lifetime/deferred_work.h"

namespace com::zarq::kvr::gateway::detail {

namespace {

thread_local const SessionThread* t_session_thread = nullptr;

bool is_self(const SessionThread& thread) {
  return ACE_OS::thr_equal(thread.id, ACE_OS::thr_self()) != 0;
}

void* thread_main(void* arg) {
  auto* self = static_cast<SessionThread*>(arg);
  if (self == nullptr || self->session == nullptr) {
    error_print("invalid client... %s thread quit....\n", self != nullptr ? self->name : "");
    return nullptr;
  }
  t_session_thread = self;
  self->body(*self->session, *self);
  debug_print("%s thread quit...\n", self->name);
  // The session was destroyed on this very thread: nobody is left to join it.
  if (self->orphaned.load()) delete self;
  return nullptr;
}

}  // namespace

const SessionThread* current_session_thread() { return t_session_thread; }

int SessionThreads::Start(Role role, NetWrapper* session, const char* name,
                          SessionThread::Body body, int failure) {
  auto* thread = new (std::nothrow) SessionThread(session, name, body);
  const int ret = thread == nullptr
                      ? -1
                      : ACE_Thread_Manager::instance()->spawn(
                            thread_main, thread, THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED,
                            &thread->id, &thread->handle);
  if (ret == -1) {
    error_print("start %s thread failed! ret=%d\n", name, ret);
    delete thread;
    return failure;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  slot(role) = thread;
  return 0;
}

bool SessionThreads::running(Role role) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return (role == kHeartbeat ? heartbeat_ : receive_) != nullptr;
}

void SessionThreads::RequestStop(bool heartbeat_too) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (receive_ != nullptr) receive_->stop.store(true);
  if (heartbeat_too && heartbeat_ != nullptr) heartbeat_->stop.store(true);
}

void SessionThreads::Stop(Role role) {
  SessionThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    thread = slot(role);
    slot(role) = nullptr;
  }
  if (thread == nullptr) return;
  thread->stop.store(true);
  if (is_self(*thread)) {
    // Closed from a callback on this very thread: it ends when the callback returns.
    std::lock_guard<std::mutex> lock(mutex_);
    unjoined_.push_back(thread);
    return;
  }
  ACE_Thread_Manager::instance()->join(thread->id);
  delete thread;
}

void SessionThreads::JoinFinished(bool session_ending) {
  std::vector<SessionThread*> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending.swap(unjoined_);
  }
  for (SessionThread* thread : pending) {
    if (!is_self(*thread)) {
      ACE_Thread_Manager::instance()->join(thread->id);
      delete thread;
    } else if (session_ending) {
      // The session is destroyed on this very thread: the thread frees its own record when it
      // ends, and is joined then by a thread of its own (or, failing that, never).
      thread->orphaned.store(true);
      join_deferred(thread->id);
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      unjoined_.push_back(thread);
    }
  }
}

}  // namespace com::zarq::kvr::gateway::detail
