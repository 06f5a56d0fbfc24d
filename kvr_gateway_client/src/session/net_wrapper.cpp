// The session object: its making and ending, its state flags, the start of its two threads,
// and closing.
#include "kvr_gateway/net_wrapper.h"

#include <ace/OS_NS_sys_time.h>
#include <ace/Thread.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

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

using detail::SessionThread;
using detail::SessionThreads;

void detail::SessionAccess::UseLife(NetWrapper& session, Lifecycle& life) {
  session.state_->life = &life;
  session.state_->threads.set_owner(&life);
}

bool detail::SessionAccess::LoginHere(const NetWrapper& session) {
  return LoginRun::Here(*session.state_);
}

int detail::SessionAccess::SendRequest(NetWrapper& session, const VantrelMessage& message,
                                       uint64_t* link) {
  if (*link == 0) session.ReplayForRunHere();
  return send_frame(*session.state_->data_connection, &message,
                    property_seconds(property::kSendWaitTimeout), link);
}

void detail::SessionAccess::ReplayForRunHere(NetWrapper& session) { session.ReplayForRunHere(); }

void detail::SessionAccess::Close(NetWrapper& session) { session.CloseSession(); }

NetWrapper::MessageHeader* detail::SessionAccess::NewHeader(const NetWrapper& session,
                                                           int message_classification) {
  return session.NewHeader(message_classification);
}

void detail::SessionAccess::KeepUp(NetWrapper& session) {
  // The heartbeat thread's own waits (its relogin's replay) keep the link up; on any other
  // thread the heartbeat thread does.
  if (SessionThread* self = session.state_->threads.Own(SessionThreads::kHeartbeat)) {
    session.KeepUp(self->pace);
  }
}

bool detail::SessionAccess::LinkAlive(const NetWrapper& session, uint64_t link) {
  return session.state_->data_connection->Alive(link);
}

uint64_t detail::SessionAccess::OpenLink(const NetWrapper& session) {
  return session.state_->data_connection->open_link();
}

bool detail::SessionAccess::Restored(const NetWrapper& session, const LoginTries& tries) {
  return LoginRun::Restored(*session.state_, tries);
}

int detail::SessionAccess::Login(NetWrapper& session, uint64_t run, const std::string& user,
                                 const std::string& secret, bool is_token, LoginTries* tries) {
  return session.ReportedLogin(run, user, secret, is_token, tries);
}

int detail::SessionAccess::DiscoveryLogin(NetWrapper& session, uint64_t run, const std::string& ip,
                                          int port, const std::string& user,
                                          const std::string& secret, bool is_token,
                                          LoginTries* tries) {
  return session.DiscoveryLogin(run, ip, port, user, secret, is_token, tries);
}

void detail::SessionAccess::UseTrust(NetWrapper& session, std::shared_ptr<const TlsTrust> trust) {
  std::lock_guard<platform::Mutex> lock(session.state_->fields_mutex);
  session.state_->trust = std::move(trust);
}

std::shared_ptr<const TlsTrust> detail::SessionAccess::Trust(const NetWrapper& session) {
  std::lock_guard<platform::Mutex> lock(session.state_->fields_mutex);
  return session.state_->trust;
}

namespace {

// Whether the session's end would wait for the calling thread: the end joins the session's
// threads and waits for every operation of the host's on it, and a thread inside one of its
// callbacks is one or the other (its logins' callbacks run on the logging-in thread, its
// relogin's on its heartbeat thread).
bool end_waits_for_caller(const detail::SessionState& state) {
  return inside_callback_of(&state) || state.threads.Own(SessionThreads::kHeartbeat) != nullptr ||
         state.threads.Own(SessionThreads::kReceive) != nullptr;
}

}  // namespace

NetWrapper::NetWrapper(bool ssl) : state_(new detail::SessionState(ssl)) {}

NetWrapper::~NetWrapper() {
  // A session of the parent's, in the child of a fork: its sockets, threads and locks are left
  // alone.
  if (state_->life->Inherited()) return;
  if (end_waits_for_caller(*state_)) {
    if (!exiting_inside_callback()) {
      const char* const misuse =
          "a session (NetWrapper) is destroyed inside its own callback or on its own thread, which "
          "it must not be: its end would wait for that very thread, or free the session under it; "
          "the process is stopped";
      error_print("%s", misuse);
      std::fprintf(stderr, "%s\n", misuse);
      std::abort();
    }
    // The process's exit, called inside one of the session's callbacks: the end waits for nothing
    // and frees nothing its threads use (this object included: operator delete), and they go on
    // until the process ends. Work under way is overtaken, so nothing more of it reaches the host.
    state_->life->Retire();
    return;
  }
  // Nothing the end waits for waits for the calling thread through the library: it waits here,
  // also inside another's callback or on a thread of the library's.
  const EndScope end;
  // No operation of the host's enters from now on, and a login or relogin running on another
  // thread ends its step on the network at once. Such a login may still be in its callbacks, and
  // goes on with the session's state once they return: the session goes once it has left.
  state_->life->Retire();
  CloseSession();
  state_->life->WaitUsers();
  delete state_;
}

void* NetWrapper::operator new(std::size_t size) { return ::operator new(size); }

void NetWrapper::operator delete(void* session) noexcept {
  // The end may have left the session in place for its threads, which run this object's code.
  if (exiting_inside_callback()) return;
  ::operator delete(session);
}

void NetWrapper::SetClient(SessionOwner* client) {
  run_operation(*state_->life, [&](uint64_t) { state_->client.store(client); });
}

void NetWrapper::SetHandle(MessageHandle* handle) {
  run_operation(*state_->life, [&](uint64_t) { state_->handle.store(handle); });
}

void NetWrapper::ReportLoginFailed(int code, const std::string& text) {
  detail::call_handler(*state_, [&](MessageHandle& handle) { handle.OnLoginFailed(code, text); });
}

std::string NetWrapper::ReportFailure(uint64_t run, int code, const detail::LoginFailure& failure) {
  std::string text = get_error_code_value(code);
  // Not the end of a login that a Close asked for, nor one a Close overtook.
  if (code == ERR_CLIENT_QUITTING || Overtaken(run)) return text;
  if (failure.set) {
    ReportLoginFailed(failure.code, failure.text);
  } else {
    ReportLoginFailed(code, text);
  }
  return text;
}

void NetWrapper::ReportLoginSuccess() {
  detail::call_handler(*state_, [](MessageHandle& handle) { handle.OnLoginSuccess(); });
}

int NetWrapper::StartThreads(uint64_t run, uint64_t link) {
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
                      [](NetWrapper& session, SessionThread& self) { session.RunHeartbeat(self); },
                      run, 0, ERR_START_HEARTBEAT_THREAD)
                : state_->threads.Start(
                      role, this, "message",
                      [](NetWrapper& session, SessionThread& self) { session.RunReceive(self); },
                      run, link, ERR_START_MESSAGE_THREAD);
      if (ret != KVR_SUCCESS) return;
    }
  });
  return ret;
}

int NetWrapper::SendKvrMessage(const VantrelMessage* message, unsigned timeout_s, bool discovery) {
  return run_operation(*state_->life, [&](uint64_t) {
    // The discovery connection carries nothing but the discovery exchange.
    if (discovery) return send_frame(*state_->discovery_connection, message, timeout_s, nullptr);
    uint64_t link = 0;
    return send_frame(*state_->data_connection, message, timeout_s, &link);
  });
}

int NetWrapper::RecvKvrMsg(int& len, char*& buf, unsigned timeout_s, bool discovery) {
  return receive_frame(discovery ? *state_->discovery_connection : *state_->data_connection, buf,
                       len, timeout_s, discovery);
}

void NetWrapper::set_need_relogin(bool on) {
  run_operation(*state_->life, [&](uint64_t) { state_->need_relogin.store(on); });
}

bool NetWrapper::need_relogin() const {
  return run_operation(*state_->life, [&](uint64_t) { return state_->need_relogin.load(); });
}

void NetWrapper::StopReceiveForLogin() {
  if (!state_->threads.running(SessionThreads::kReceive)) return;
  // The data connection is started anew by this login: dropping it ends the receive thread's
  // link, and with it a pending read, now.
  state_->data_connection->SetStreamInvalid(true);
  state_->threads.Stop(SessionThreads::kReceive);
}

void NetWrapper::CloseMessageThread() {
  run_operation(*state_->life, [&](uint64_t) {
    std::unique_lock<platform::Mutex> lock(state_->session_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
      error_print("acquire quit mutex failed in CloseMessageThread!!!\n");
      return;
    }
    StopReceiveForLogin();
  });
}

void NetWrapper::Close() {
  // Also beside the session's end, which then waits for this Close.
  run_operation(
      *state_->life, [this](uint64_t) { CloseSession(); }, true);
}

void NetWrapper::CloseSession() {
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

bool NetWrapper::Overtaken(uint64_t run) const { return !state_->life->Current(run); }

void NetWrapper::Clear() {
  run_operation(*state_->life, [this](uint64_t) { ForgetLogin(); });
}

void NetWrapper::ForgetLogin() {
  state_->need_relogin.store(false);
  std::lock_guard<platform::Mutex> lock(state_->fields_mutex);
  state_->discovery_servers = {};
  state_->trace_id.clear();
  state_->logged_in_as = {};
}

bool NetWrapper::use_discovery_service() const {
  return run_operation(*state_->life, [this](uint64_t) {
    std::lock_guard<platform::Mutex> lock(state_->fields_mutex);
    return !state_->discovery_servers.ips.empty();
  });
}

bool NetWrapper::using_ssl() const { return state_->using_ssl; }

ACE_Time_Value NetWrapper::last_heartbeat_time_from_server() const {
  return run_operation(*state_->life, [this](uint64_t) { return state_->heard.Last(); });
}

void NetWrapper::set_last_heartbeat_time_from_server(const ACE_Time_Value& time) {
  run_operation(*state_->life, [&](uint64_t) {
    state_->heard.Set(state_->data_connection->link().number, time);
  });
}

bool NetWrapper::heartbeat_thread_start() const {
  return run_operation(*state_->life, [this](uint64_t) {
    return state_->threads.running(SessionThreads::kHeartbeat);
  });
}

bool NetWrapper::message_thread_start() const {
  return run_operation(*state_->life, [this](uint64_t) {
    return state_->threads.running(SessionThreads::kReceive);
  });
}

}  // namespace com::zarq::kvr::gateway
