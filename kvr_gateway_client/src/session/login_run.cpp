#include "session/login_run.h"

#include <ace/Thread.h>

#include <mutex>

#include "kvr_gateway/error_code.h"
#include "platform/thread_manager.h"
#include "process/lifetime/process_state.h"
#include "session/session_state.h"

namespace com::zarq::kvr::gateway::detail {

namespace {

bool on_this_thread(const SessionState::LoginRunRecord& record) {
  return record.under_way && ACE_OS::thr_equal(record.thread, ACE_Thread::self()) != 0;
}

// Under the fields mutex, which the login that opens a link holds while it says as whom.
bool restored_locked(const SessionState& state, const LoginTries& tries) {
  return tries.restored_by(state.data_connection->open_link(), state.logged_in_as,
                           state.data_servers);
}

}  // namespace

LoginRun::LoginRun(SessionState& state, uint64_t run, LoginTries* tries)
    : state_(state), run_(run), tries_(tries), refusal_(KVR_SUCCESS) {
  // Before init_env, from fini_env on (which ends the threads it would start), once the process's
  // exit has begun (no thread starts then) and in a forked child (whose session is the parent's),
  // no login runs: a relogin no more than a host's.
  if (!process_running() || platform::exit_begun()) {
    refusal_ = ERR_START_HANDLE_THREAD;
    return;
  }
  // Read outside the fields mutex, which is taken alone.
  if (!state_.life->Current(run_)) {
    refusal_ = ERR_CLIENT_QUITTING;
    return;
  }
  ACE_thread_t holder{};
  bool restored = false;
  {
    std::lock_guard<platform::Mutex> lock(state_.fields_mutex);
    SessionState::LoginRunRecord& record = state_.login_run;
    // A run of an earlier life run was overtaken by a Close: it no longer counts.
    if (record.under_way && record.run >= run_) {
      refusal_ = record.run == run_ ? ERR_LOCK_FAILED : ERR_CLIENT_QUITTING;
      holder = record.thread;
    } else if (tries_ != nullptr && restored_locked(state_, *tries_)) {
      // The run that opened that link let go of the record once it was open: a relogin (or
      // another login) logged the session in as this login asks since its own attempt.
      refusal_ = ERR_LOCK_FAILED;
      restored = true;
    } else {
      // A new run: nothing of an earlier one's waits for its link to open any more.
      record = {};
      record.thread = ACE_Thread::self();
      record.run = run_;
      record.under_way = true;
      if (tries_ != nullptr) tries_->link = state_.data_connection->link().number;
    }
  }
  if (tries_ == nullptr) return;
  tries_->restored = restored;
  tries_->taken_over = false;
  if (refusal_ == KVR_SUCCESS) {
    tries_->ran = true;
  } else if (refusal_ == ERR_LOCK_FAILED && tries_->ran && !restored) {
    // Asked with the fields mutex let go of, which is taken alone.
    tries_->taken_over = state_.threads.Runs(SessionThreads::kHeartbeat, holder);
  }
}

LoginRun::~LoginRun() {
  // Forked in one of the run's callbacks: the record and its lock are the parent's.
  if (refusal_ != KVR_SUCCESS || state_.life->Inherited()) return;
  std::lock_guard<platform::Mutex> lock(state_.fields_mutex);
  SessionState::LoginRunRecord& record = state_.login_run;
  // Unless a run of a later life run took over meanwhile.
  if (on_this_thread(record) && record.run == run_) record.under_way = false;
}

bool LoginRun::Restored(const SessionState& state, const LoginTries& tries) {
  std::lock_guard<platform::Mutex> lock(state.fields_mutex);
  return restored_locked(state, tries);
}

bool LoginRun::Here(const SessionState& state) {
  std::lock_guard<platform::Mutex> lock(state.fields_mutex);
  return on_this_thread(state.login_run);
}

void LoginRun::LoggedIn(SessionState& state, uint64_t run, uint64_t link,
                        const DataLoginPlan& plan) {
  std::lock_guard<platform::Mutex> lock(state.fields_mutex);
  SessionState::LoginRunRecord& record = state.login_run;
  // Not a run a Close overtook, whose record a later run may hold now.
  if (!on_this_thread(record) || record.run != run) return;
  record.link = link;
  record.as = plan.as;
  record.discovered.reset();
  if (plan.discovered != nullptr) record.discovered = plan.discovered->servers;
}

void LoginRun::Open(SessionState& state, uint64_t link) {
  std::lock_guard<platform::Mutex> lock(state.fields_mutex);
  // The link's state is a word of its own: it opens under this mutex with no other lock taken.
  // Recorded when it opened first (from a callback of its run).
  SessionState::LoginRunRecord& record = state.login_run;
  if (!state.data_connection->OpenForRequests(link) || record.link != link) return;
  record.link = 0;
  state.logged_in_as = std::move(record.as);
  // A discovery answer followed is the host's next login straight to the data servers.
  if (record.discovered) state.data_servers = std::move(*record.discovered);
}

}  // namespace com::zarq::kvr::gateway::detail
