// The session's work: its making and ending, its state flags, the start of its two threads,
// and closing.
#include "session/net_session.h"

#include <ace/OS_NS_sys_time.h>
#include <ace/Thread.h>

#include <cassert>
#include <cstdint>
#include <mutex>
#include <optional>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "platform/mutex.h"
#include "process/lifetime/wait_rule.h"
#include "process/properties/property_names.h"
#include "process/properties/property_units.h"
#include "session/login_answers.h"
#include "session/login_failure.h"
#include "session/login_run.h"
#include "session/session_state.h"
#include "wire/frame_io.h"

namespace com::zarq::kvr::gateway {

namespace {

// An end overtakes every run there is.
constexpr uint64_t kEveryRun = UINT64_MAX;

}  // namespace

using detail::NetSession;
using detail::SessionCallbacks;
using detail::SessionThread;
using detail::SessionThreads;

void detail::SessionAccess::UseLife(NetWrapper& session, Lifecycle& life, WorkOwner threads_owner) {
  session.core_->state_->life = &life;
  session.core_->state_->threads.set_owner(threads_owner);
}

bool detail::SessionAccess::LoginHere(const NetWrapper& session) {
  return LoginRun::Here(*session.core_->state_) != nullptr;
}

int detail::SessionAccess::SendRequest(NetWrapper& session, const VantrelMessage& message,
                                       uint64_t* link) {
  if (*link == 0) session.core_->ReplayForRunHere();
  return send_frame(*session.core_->state_->data_connection, &message,
                    property_seconds(property::kSendWaitTimeout), link);
}

void detail::SessionAccess::ReplayForRunHere(NetWrapper& session) {
  session.core_->ReplayForRunHere();
}

void detail::SessionAccess::Close(NetWrapper& session) { session.core_->CloseSession(); }

const detail::NetSession& detail::SessionAccess::Core(const NetWrapper& session) {
  return *session.core_;
}

void detail::SessionAccess::KeepUp(NetWrapper& session) {
  // The heartbeat thread's own waits (its relogin's replay) keep the link up; on any other
  // thread the heartbeat thread does.
  if (SessionThread* self = session.core_->state_->threads.Own(SessionThreads::kHeartbeat)) {
    session.core_->KeepUp(self->pace);
  }
}

bool detail::SessionAccess::LinkAlive(const NetWrapper& session, uint64_t link) {
  return session.core_->state_->data_connection->Alive(link);
}

uint64_t detail::SessionAccess::OpenLink(const NetWrapper& session) {
  return session.core_->state_->data_connection->open_link();
}

bool detail::SessionAccess::Restored(const NetWrapper& session, const LoginTries& tries) {
  return LoginRun::Restored(*session.core_->state_, tries);
}

int detail::SessionAccess::Login(NetWrapper& session, uint64_t run, const std::string& user,
                                 const std::string& secret, bool is_token, LoginTries* tries) {
  return session.core_->ReportedLogin(run, user, secret, is_token, tries);
}

int detail::SessionAccess::DiscoveryLogin(NetWrapper& session, uint64_t run, const std::string& ip,
                                          int port, const std::string& user,
                                          const std::string& secret, bool is_token,
                                          LoginTries* tries) {
  return session.core_->DiscoveryLogin(run, ip, port, user, secret, is_token, tries);
}

void detail::SessionAccess::UseTrust(NetWrapper& session, std::shared_ptr<const TlsTrust> trust) {
  std::lock_guard<platform::Mutex> lock(session.core_->state_->fields_mutex);
  session.core_->state_->trust = std::move(trust);
}

detail::SessionState& detail::SessionAccess::State(NetWrapper& session) {
  return *session.core_->state_;
}

NetSession::NetSession(bool ssl) : state_(std::make_unique<SessionState>(ssl)) {}

NetSession::~NetSession() = default;

void NetSession::End() {
  // A session of the parent's, in the child of a fork: its sockets, threads and locks are left
  // alone, and so is what the parent's threads hold.
  if (state_->life->Inherited()) return;
  // The end waits for the session's threads and for every operation under way on it; a thread
  // inside one of its callbacks is inside one or the other (its logins' callbacks run on the
  // logging-in thread, its relogin's on its heartbeat thread).
  const bool waits = !inside_callback_of(state_.get()) && !state_->threads.OnOwnThread();
  // A client's session (whose threads use the client) ends where it waits: ~ClientCore.
  assert(waits || state_->life == &state_->own_life);
  {
    // Nothing the end waits for waits for the calling thread through the library: it waits here,
    // also inside another's callback or on a thread of the library's.
    std::optional<EndScope> scope;
    if (waits) scope.emplace();
    // No operation of the host's enters from now on, no callback begins, and a login or relogin
    // running on another thread ends its step on the network at once.
    state_->life->Retire();
    SessionCallbacks::Ending ending(state_->callbacks);
    CloseSession();
    if (waits) {
      state_->life->WaitUsers();
      state_->threads.WaitEnded();
    } else {
      // Inside its own callback or on its own thread: the operations and threads that still hold
      // the session finish its end, but the callbacks under way on other threads return first
      // (those of an end that began earlier included), since the handler may be what the host
      // frees next.
      ending.WaitOthers(kEveryRun);
    }
  }
  Release();
}

void NetSession::Hold() { holders_.fetch_add(1, std::memory_order_relaxed); }

void NetSession::Release() {
  // Whatever the holder did with the session happens before its end.
  if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void NetSession::SetClient(SessionOwner* client) {
  run_operation(*state_->life, [&](uint64_t) { state_->client.store(client); });
}

void NetSession::SetHandle(MessageHandle* handle) {
  run_operation(*state_->life, [&](uint64_t) { state_->handle.store(handle); });
}

void NetSession::ReportLoginFailed(uint64_t run, int code, const std::string& text) {
  detail::call_handler(*state_, run,
                       [&](MessageHandle& handle) { handle.OnLoginFailed(code, text); });
}

std::string NetSession::ReportFailure(uint64_t run, int code, const detail::LoginFailure& failure) {
  std::string text = get_error_code_value(code);
  // Not the end of a login that a Close asked for; call_handler skips one that a Close overtook.
  if (code == ERR_CLIENT_QUITTING) return text;
  if (failure.set) {
    ReportLoginFailed(run, failure.code, failure.text);
  } else {
    ReportLoginFailed(run, code, text);
  }
  return text;
}

void NetSession::ReportLoginSuccess(uint64_t run) {
  detail::call_handler(*state_, run, [](MessageHandle& handle) { handle.OnLoginSuccess(); });
}

int NetSession::StartThreads(uint64_t run, uint64_t link) {
  int ret = ERR_CLIENT_QUITTING;
  // Under the life's lock: a Close that begins later finds the threads and stops them.
  state_->life->WhileCurrent(run, [&] {
    for (const auto role : {SessionThreads::kHeartbeat, SessionThreads::kReceive}) {
      if (state_->threads.running(role)) {
        debug_print(role == SessionThreads::kHeartbeat ? "the heartbeat thread is running"
                                                       : "the message thread is running");
        ret = KVR_SUCCESS;
        continue;
      }
      ret = role == SessionThreads::kHeartbeat
                ? state_->threads.Start(
                      role, this, "heartbeat",
                      [](NetSession& session, SessionThread& self) { session.RunHeartbeat(self); },
                      run, 0, ERR_START_HEARTBEAT_THREAD)
                : state_->threads.Start(
                      role, this, "message",
                      [](NetSession& session, SessionThread& self) { session.RunReceive(self); },
                      run, link, ERR_START_MESSAGE_THREAD);
      if (ret != KVR_SUCCESS) return;
    }
  });
  return ret;
}

int NetSession::SendKvrMessage(const VantrelMessage* message, unsigned timeout_s, bool discovery) {
  return run_operation(*state_->life, [&](uint64_t) {
    // The discovery connection carries nothing but the discovery exchange.
    if (discovery) return send_frame(*state_->discovery_connection, message, timeout_s, nullptr);
    uint64_t link = 0;
    return send_frame(*state_->data_connection, message, timeout_s, &link);
  });
}

int NetSession::RecvKvrMsg(int& len, char*& buf, unsigned timeout_s, bool discovery) {
  return receive_frame(discovery ? *state_->discovery_connection : *state_->data_connection, buf,
                       len, timeout_s, discovery);
}

void NetSession::set_need_relogin(bool on) {
  run_operation(*state_->life, [&](uint64_t) { state_->need_relogin.store(on); });
}

bool NetSession::need_relogin() const {
  return run_operation(*state_->life, [&](uint64_t) { return state_->need_relogin.load(); });
}

void NetSession::StopReceiveForLogin() {
  if (!state_->threads.running(SessionThreads::kReceive)) return;
  // The data connection is started anew by this login: dropping it ends the receive thread's
  // link, and with it a pending read, now.
  state_->data_connection->SetStreamInvalid(true);
  state_->threads.Stop(SessionThreads::kReceive);
}

void NetSession::CloseMessageThread() {
  run_operation(*state_->life, [&](uint64_t) {
    std::unique_lock<platform::Mutex> lock(state_->session_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
      error_print("acquire quit mutex failed in CloseMessageThread!!!\n");
      return;
    }
    StopReceiveForLogin();
  });
}

void NetSession::Close() {
  // Also beside the session's end, which then waits for this Close.
  run_operation(
      *state_->life,
      [this](uint64_t) {
        SessionCallbacks::Ending ending(state_->callbacks);
        CloseSession();
        // Every callback of the runs it overtook, but the calling thread's own and those of an
        // end that began since.
        ending.WaitOthers(state_->life->run());
      },
      Lifecycle::Entry::kWhileKept);
}

void NetSession::CloseSession() {
  if (state_->life->Inherited()) return;
  // A login or relogin under way ends at its next step and starts no thread any more.
  state_->life->Interrupt();
  // Dropping the streams first ends a pending read, a connect or a TLS handshake now, the receive
  // thread's or a login's.
  state_->discovery_connection->SetStreamInvalid(true);
  state_->data_connection->SetStreamInvalid(true);
  state_->threads.Stop(SessionThreads::kReceive);
  state_->threads.Stop(SessionThreads::kHeartbeat);
  // A login's step on the network ends soon now, and runs no code of the host's: the
  // connection and the buffers are closed once it let go of them.
  std::lock_guard<platform::Mutex> lock(state_->session_mutex);
  debug_print("acquire quit mutex success in Close!!!\n");
  state_->data_connection->Close();
  // The receive thread has ended: nobody reads into them until the next login makes them.
  state_->receive_buffer.reset();
  state_->discovery_buffer.reset();
  ForgetLogin();
}

bool NetSession::Overtaken(uint64_t run) const { return !state_->life->Current(run); }

void NetSession::Clear() {
  run_operation(*state_->life, [this](uint64_t) { ForgetLogin(); });
}

void NetSession::ForgetLogin() {
  state_->need_relogin.store(false);
  std::lock_guard<platform::Mutex> lock(state_->fields_mutex);
  state_->discovery_servers = {};
  state_->trace_id.clear();
  state_->logged_in_as.reset();
}

bool NetSession::use_discovery_service() const {
  return run_operation(*state_->life, [this](uint64_t) {
    std::lock_guard<platform::Mutex> lock(state_->fields_mutex);
    return !state_->discovery_servers.ips.empty();
  });
}

bool NetSession::using_ssl() const { return state_->using_ssl; }

ACE_Time_Value NetSession::last_heartbeat_time_from_server() const {
  return run_operation(*state_->life, [this](uint64_t) { return state_->heard.Last(); });
}

void NetSession::set_last_heartbeat_time_from_server(const ACE_Time_Value& time) {
  run_operation(*state_->life, [&](uint64_t) {
    state_->heard.Set(state_->data_connection->link().number, time);
  });
}

bool NetSession::heartbeat_thread_start() const {
  return run_operation(*state_->life, [this](uint64_t) {
    return state_->threads.running(SessionThreads::kHeartbeat);
  });
}

bool NetSession::message_thread_start() const {
  return run_operation(*state_->life, [this](uint64_t) {
    return state_->threads.running(SessionThreads::kReceive);
  });
}

}  // namespace com::zarq::kvr::gateway
