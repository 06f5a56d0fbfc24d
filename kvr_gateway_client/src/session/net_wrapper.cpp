// The session object: its making and ending, its state flags, the start of its two threads,
// and closing.
#include "kvr_gateway/net_wrapper.h"

#include <ace/OS_NS_sys_time.h>

#include <mutex>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "session/login_answers.h"
#include "session/session_hold.h"
#include "session/session_state.h"
#include "wire/frame_io.h"

namespace com::zarq::kvr::gateway {

using detail::SessionHold;
using detail::SessionThread;
using detail::SessionThreads;

NetWrapper::NetWrapper(bool ssl) : state_(std::make_unique<detail::SessionState>(this, ssl)) {}

NetWrapper::~NetWrapper() {
  // A login or relogin running on another thread lets go of the session at once.
  state_->quit.store(true);
  BeginClose();
  // It uses the connections and the buffer: wait until it has let go, then close while
  // holding the session, so no thread outlives what it uses.
  {
    SessionHold hold(*this, *state_, SessionHold::kWait);
    Close();
  }
  state_->threads.JoinFinished(true);
}

void NetWrapper::SetClient(SessionOwner* client) { state_->client.store(client); }

void NetWrapper::SetHandle(MessageHandle* handle) { state_->handle.store(handle); }

void NetWrapper::ReportLoginFailed(int code, const std::string& text) {
  MessageHandle* handle = state_->handle.load();
  if (handle != nullptr) handle->OnLoginFailed(code, text);
}

std::string NetWrapper::ReportUnreported(int code) {
  std::string text = get_error_code_value(code);
  // Not again what the reply parser has reported already, nor the end of a login that a Close
  // asked for.
  if (!is_final_login_answer(code) && code != ERR_CLIENT_QUITTING) ReportLoginFailed(code, text);
  return text;
}

void NetWrapper::ReportLoginSuccess() {
  MessageHandle* handle = state_->handle.load();
  if (handle != nullptr) handle->OnLoginSuccess();
}

int NetWrapper::StartThreads() {
  state_->threads.JoinFinished(false);
  if (heartbeat_thread_start()) {
    debug_print("the heartbeat thread is running");
  } else {
    const int ret = state_->threads.Start(
        SessionThreads::kHeartbeat, this, "heartbeat",
        [](NetWrapper& session, SessionThread& self) { session.RunHeartbeat(self); },
        ERR_START_HEARTBEAT_THREAD);
    if (ret != KVR_SUCCESS) return ret;
  }
  if (message_thread_start()) {
    debug_print("the message thread is running");
    return KVR_SUCCESS;
  }
  return state_->threads.Start(
      SessionThreads::kReceive, this, "message",
      [](NetWrapper& session, SessionThread& self) { session.RunReceive(self); },
      ERR_START_MESSAGE_THREAD);
}

int NetWrapper::SendKvrMessage(const VantrelMessage* message, unsigned timeout_s, bool discovery) {
  return send_frame(discovery ? *state_->discovery_connection : *state_->data_connection, message,
                    timeout_s);
}

int NetWrapper::RecvKvrMsg(int& len, char*& buf, unsigned timeout_s, bool discovery) {
  return receive_frame(discovery ? *state_->discovery_connection : *state_->data_connection, buf,
                       len, timeout_s, discovery);
}

void NetWrapper::set_need_relogin(bool on) {
  if (!on) {
    std::lock_guard<platform::RecursiveMutex> guard(state_->relogin_mutex);
    state_->need_relogin.store(false);
    return;
  }
  std::unique_lock<platform::RecursiveMutex> relogin_lock(state_->relogin_mutex, std::try_to_lock);
  if (!relogin_lock.owns_lock()) {
    warning_print("can not acquire relogin mutex, doing relogin now...");
    return;
  }
  debug_print("acquire relogin_mutex_ success in net relogin!!!\n");
  SessionHold login_lock(*this, *state_, SessionHold::kTry);
  if (!login_lock.owns()) {
    warning_print("acquire quit_mutex_ failed in net relogin\n");
    return;
  }
  debug_print("acquire quit_mutex_ success in net relogin!!!\n");
  state_->need_relogin.store(true);
}

bool NetWrapper::need_relogin() const { return state_->need_relogin.load(); }

void NetWrapper::StopReceiveForLogin() {
  if (!message_thread_start()) return;
  state_->threads.RequestStop(false);
  // The data connection is started anew by this login: dropping it ends a pending read now.
  state_->data_connection->SetStreamInvalid(true);
  state_->threads.Stop(SessionThreads::kReceive);
}

void NetWrapper::CloseMessageThread() {
  SessionHold hold(*this, *state_, SessionHold::kTry);
  if (!hold.owns()) {
    error_print("acquire quit mutex failed in CloseMessageThread!!!\n");
    return;
  }
  state_->message_thread_quit.store(true);
  state_->threads.Stop(SessionThreads::kReceive);
  state_->message_thread_quit.store(false);
}

void NetWrapper::Close() {
  SessionHold hold(*this, *state_, SessionHold::kTry);
  if (!hold.owns()) {
    error_print("acquire quit mutex failed in Close!!!\n");
    return;
  }
  debug_print("acquire quit mutex success in Close!!!\n");
  // This Close does what a Close left to the holder would.
  state_->close_left.store(false);
  state_->threads.RequestStop(true);
  // The connection is closed below anyway: dropping it first ends a pending read now.
  state_->data_connection->SetStreamInvalid(true);
  state_->message_thread_quit.store(true);
  state_->threads.Stop(SessionThreads::kReceive);
  state_->quit.store(true);
  state_->threads.Stop(SessionThreads::kHeartbeat);
  state_->data_connection->Close();
  Clear();
  state_->closes.fetch_add(1);
  state_->closing.store(false);
  state_->quit.store(false);
  state_->message_thread_quit.store(false);
}

void NetWrapper::BeginClose() {
  state_->closing.store(true);
  state_->threads.RequestStop(true);
  // Set first, so a login that connects after this still finds the session closing.
  state_->discovery_connection->SetStreamInvalid(true);
  state_->data_connection->SetStreamInvalid(true);
}

bool NetWrapper::EndedByClose(uint64_t closes) const {
  return state_->closing.load() || state_->closes.load() != closes;
}

void NetWrapper::CloseWaiting() {
  BeginClose();
  const SessionThread* self = detail::current_session_thread();
  if (self != nullptr && self->session == this) {
    // Whoever holds the session may be joining this very thread: the Close is left to it, and
    // carried out here at once when the session is free or held by this thread (a callback of
    // its own login or relogin).
    state_->close_left.store(true);
    SessionHold hold(*this, *state_, SessionHold::kTry);
    return;
  }
  SessionHold hold(*this, *state_, SessionHold::kWait);
  Close();
}

void NetWrapper::Clear() {
  state_->need_relogin.store(false);
  std::lock_guard<std::mutex> lock(state_->fields_mutex);
  state_->discovery_ips.clear();
  state_->discovery_ports.clear();
  state_->user_name.clear();
  state_->secret.clear();
  state_->is_token = false;
  state_->trace_id.clear();
}

bool NetWrapper::use_discovery_service() const {
  std::lock_guard<std::mutex> lock(state_->fields_mutex);
  return !state_->discovery_ips.empty();
}

bool NetWrapper::using_ssl() const { return state_->using_ssl; }

bool NetWrapper::quit() const { return state_->quit.load(); }

void NetWrapper::set_quit(bool quit) { state_->quit.store(quit); }

bool NetWrapper::message_thread_quit() const { return state_->message_thread_quit.load(); }

void NetWrapper::set_message_thread_quit(bool quit) { state_->message_thread_quit.store(quit); }

ACE_Time_Value NetWrapper::last_heartbeat_time_from_server() const {
  const int64_t us = state_->last_receive_us.load();
  return ACE_Time_Value(static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000));
}

void NetWrapper::set_last_heartbeat_time_from_server(const ACE_Time_Value& time) {
  // Read by the heartbeat thread for its time-out; nothing else is ordered by it.
  state_->last_receive_us.store(static_cast<int64_t>(time.sec()) * 1000000 + time.usec(),
                                std::memory_order_relaxed);
}

bool NetWrapper::heartbeat_thread_start() const {
  return state_->threads.running(SessionThreads::kHeartbeat);
}

bool NetWrapper::message_thread_start() const {
  return state_->threads.running(SessionThreads::kReceive);
}

}  // namespace com::zarq::kvr::gateway
