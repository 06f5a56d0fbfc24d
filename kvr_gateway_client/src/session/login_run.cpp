#include "session/login_run.h"

#include <ace/Thread.h>

#include <algorithm>
#include <mutex>

#include "kvr_gateway/error_code.h"
#include "platform/thread_manager.h"
#include "process/lifetime/process_state.h"
#include "process/tls/tls_trust.h"
#include "session/session_state.h"

namespace com::zarq::kvr::gateway::detail {

namespace {

bool here(ACE_thread_t thread) { return ACE_OS::thr_equal(thread, ACE_Thread::self()) != 0; }

// Under the fields mutex, which the run that opens a link holds while it says as whom. The session
// trusts what the login's own success would have made it trust, too.
bool restored_locked(const SessionState& state, const LoginTries& tries) {
  return state.logged_in_as &&
         tries.restored_by(state.data_connection->open_link(), *state.logged_in_as,
                           state.data_servers) &&
         same_trust(state.trust, tries.trust);
}

// Under the fields mutex: whom an attempt of the relogin logs in as, from the record as its run
// begins; false once the sequence is over (ReloginTries).
bool read_for_relogin(const SessionState& state, ReloginTries* relogin) {
  relogin->over = !state.logged_in_as || state.record_link != relogin->record;
  if (relogin->over) return false;
  relogin->as = *state.logged_in_as;
  relogin->trust = state.trust;
  return true;
}

// The latest host login on the calling thread; null: none. Under the fields mutex.
SessionState::Logins::Host* host_here(SessionState::Logins& logins) {
  const auto found =
      std::find_if(logins.hosts.rbegin(), logins.hosts.rend(),
                   [](const SessionState::Logins::Host& h) { return here(h.thread); });
  return found == logins.hosts.rend() ? nullptr : &*found;
}

}  // namespace

LoginRun::LoginRun(SessionState& state, uint64_t run, LoginTries* tries)
    : LoginRun(state, run, tries, nullptr) {}

LoginRun::LoginRun(SessionState& state, uint64_t run, ReloginTries* relogin)
    : LoginRun(state, run, nullptr, relogin) {}

LoginRun::LoginRun(SessionState& state, uint64_t run, LoginTries* tries, ReloginTries* relogin)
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
  bool relogin_holds = false;
  bool restored = false;
  {
    std::lock_guard<platform::Mutex> lock(state_.fields_mutex);
    SessionState::Logins& logins = state_.logins;
    // A run of an earlier life run was overtaken by a Close: it no longer counts.
    if (logins.run != nullptr && logins.run_of >= run_) {
      refusal_ = logins.run_of == run_ ? ERR_LOCK_FAILED : ERR_CLIENT_QUITTING;
      relogin_holds =
          logins.relogin && ACE_OS::thr_equal(logins.run_thread, logins.relogin_thread) != 0;
    } else if (tries_ != nullptr && restored_locked(state_, *tries_)) {
      // The run that opened that link let go of the record once it was open: a relogin (or
      // another login) logged the session in as this login asks since its own attempt.
      refusal_ = ERR_LOCK_FAILED;
      restored = true;
    } else if (relogin != nullptr && !read_for_relogin(state_, relogin)) {
      refusal_ = ERR_LOCK_FAILED;
    } else {
      logins.run = this;
      logins.run_thread = ACE_Thread::self();
      logins.run_of = run_;
      if (tries_ != nullptr) tries_->link = state_.data_connection->link().number;
    }
  }
  if (tries_ == nullptr) return;
  tries_->restored = restored;
  tries_->taken_over = refusal_ == ERR_LOCK_FAILED && tries_->ran && relogin_holds;
  if (refusal_ == KVR_SUCCESS) tries_->ran = true;
}

LoginRun::~LoginRun() {
  // Forked in one of the run's callbacks: the record and its lock are the parent's.
  if (refusal_ != KVR_SUCCESS || state_.life->Inherited()) return;
  std::lock_guard<platform::Mutex> lock(state_.fields_mutex);
  // Unless a run of a later life run took over meanwhile.
  if (state_.logins.run == this) state_.logins.run = nullptr;
}

LoginRun* LoginRun::Here(const SessionState& state) {
  std::lock_guard<platform::Mutex> lock(state.fields_mutex);
  const SessionState::Logins& logins = state.logins;
  // This thread's own run, which lives on this thread's stack below the caller.
  return logins.run != nullptr && here(logins.run_thread) ? logins.run : nullptr;
}

void LoginRun::Accepted(uint64_t link, const DataLoginPlan& plan) {
  link_ = link;
  plan_ = &plan;
}

void LoginRun::Open() {
  if (link_ == 0 || opened_) return;
  std::lock_guard<platform::Mutex> lock(state_.fields_mutex);
  // The link's state is a word of its own: it opens under this mutex with no other lock taken.
  // A Close, an end or a later login has put the link down before it overtook this run, so a run
  // overtaken writes nothing.
  if (!state_.data_connection->OpenForRequests(link_)) return;
  state_.logged_in_as = plan_->as;
  state_.record_link = link_;
  // A discovery answer followed is the host's next login straight to the data servers.
  if (plan_->discovered != nullptr) state_.data_servers = plan_->discovered->servers;
  if (plan_->trust != nullptr) state_.trust = plan_->trust;
  opened_ = true;
}

bool LoginRun::Restored(const SessionState& state, const LoginTries& tries) {
  std::lock_guard<platform::Mutex> lock(state.fields_mutex);
  return restored_locked(state, tries);
}

HostLogin::HostLogin(SessionState& state) : state_(state), begun_(true) {
  std::lock_guard<platform::Mutex> lock(state_.fields_mutex);
  state_.logins.hosts.push_back({ACE_Thread::self(), nullptr});
}

HostLogin::HostLogin(SessionState& state, Only) : state_(state) {
  std::lock_guard<platform::Mutex> lock(state_.fields_mutex);
  SessionState::Logins& logins = state_.logins;
  if (!logins.hosts.empty() || logins.relogin || logins.run != nullptr) return;
  logins.hosts.push_back({ACE_Thread::self(), nullptr});
  begun_ = true;
}

HostLogin::~HostLogin() {
  // Forked in a callback of the login: the record and its lock are the parent's.
  if (!begun_ || state_.life->Inherited()) return;
  std::lock_guard<platform::Mutex> lock(state_.fields_mutex);
  std::vector<SessionState::Logins::Host>& hosts = state_.logins.hosts;
  // A thread's nested logins end in the reverse order.
  if (SessionState::Logins::Host* mine = host_here(state_.logins)) {
    hosts.erase(hosts.begin() + (mine - hosts.data()));
  }
}

void HostLogin::set_trust(std::shared_ptr<const TlsTrust> trust) {
  std::lock_guard<platform::Mutex> lock(state_.fields_mutex);
  if (SessionState::Logins::Host* mine = host_here(state_.logins)) mine->trust = std::move(trust);
}

std::shared_ptr<const TlsTrust> HostLogin::trust() const {
  std::lock_guard<platform::Mutex> lock(state_.fields_mutex);
  // A front end's login around this one on the thread gave the trust of its folder.
  for (auto h = state_.logins.hosts.rbegin(); h != state_.logins.hosts.rend(); ++h) {
    if (here(h->thread) && h->trust != nullptr) return h->trust;
  }
  return state_.trust;
}

ReloginUnderWay::ReloginUnderWay(SessionState& state) : state_(state) {
  std::lock_guard<platform::Mutex> lock(state_.fields_mutex);
  state_.logins.relogin = true;
  state_.logins.relogin_thread = ACE_Thread::self();
}

ReloginUnderWay::~ReloginUnderWay() {
  // Forked in one of the relogin's callbacks: the record and its lock are the parent's.
  if (state_.life->Inherited()) return;
  std::lock_guard<platform::Mutex> lock(state_.fields_mutex);
  // Unless the relogin of a heartbeat thread started since (after a Close) holds the record.
  if (here(state_.logins.relogin_thread)) state_.logins.relogin = false;
}

AfterLoss after_loss(SessionState& state, ReloginTries* relogin, uint64_t* unused) {
  std::lock_guard<platform::Mutex> lock(state.fields_mutex);
  const ConnectionWrapper& connection = *state.data_connection;
  // Looked at again under the mutex: a run that opened a link since the heartbeat thread's look
  // wrote the record with it, and the stream is no longer lost.
  if (!state.need_relogin.load() && connection.stream_valid()) return AfterLoss::kNothing;
  if (state.logged_in_as) {
    relogin->record = state.record_link;
    read_for_relogin(state, relogin);
    return AfterLoss::kRelogin;
  }
  // A login under way connects a link of its own, and its outcome is the host's to hear of.
  if (!state.logins.hosts.empty() || state.logins.run != nullptr) return AfterLoss::kNothing;
  // Read here: a login that begins from now on connects a link of its own, which this is not.
  const ConnectionWrapper::Link link = connection.link();
  *unused = link.number;
  const uint64_t lost = connection.lost_link();
  if (lost > state.loss_reported) {
    state.loss_reported = lost;
    return AfterLoss::kReport;
  }
  // Unless put down already: by a Close, a failed login, or an earlier pass.
  return link.state == ConnectionWrapper::LinkState::kDropped ? AfterLoss::kNothing
                                                              : AfterLoss::kLetGo;
}

void relogin_reported(SessionState& state) {
  std::lock_guard<platform::Mutex> lock(state.fields_mutex);
  state.loss_reported = std::max(state.loss_reported, state.data_connection->lost_link());
}

}  // namespace com::zarq::kvr::gateway::detail
