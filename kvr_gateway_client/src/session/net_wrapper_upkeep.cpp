// The session's upkeep after a login: heartbeat and receive threads, relogin, closing.
#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_Thread.h>
#include <ace/Thread_Manager.h>

#include <chrono>
#include <new>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/net_wrapper.h"
#include "kvr_gateway/detail/session_owner.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "process/deferred_work.h"
#include "session/message_class.h"
#include "session/session_state.h"
#include "session/traffic_report.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

namespace model = vantrel::model;

namespace {

using LockGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;
using detail::SessionThread;

constexpr int kHeartbeatPassMs = 100;
constexpr int kDefaultCheckGapMs = 10000;

// The session thread the calling thread is, if any.
thread_local const SessionThread* t_session_thread = nullptr;

bool is_self(const SessionThread& thread) {
  return ACE_OS::thr_equal(thread.id, ACE_OS::thr_self()) != 0;
}

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int check_gap(const char* name) {
  const int gap = get_int_property_value(name);
  return gap < 1 ? kDefaultCheckGapMs : gap;
}

}  // namespace

NetWrapper::~NetWrapper() {
  // A login or relogin running on another thread lets go of the session at once.
  state_->quit.store(true);
  BeginClose();
  // It uses the connections and the buffer: wait until it has let go, then close while
  // holding the session, so no thread outlives what it uses.
  while (state_->quit_mutex.tryacquire() != 0) platform::sleep_ms(10);
  Close();
  state_->quit_mutex.release();
  JoinFinishedThreads(true);
}

int NetWrapper::StartThreads() {
  JoinFinishedThreads(false);
  if (heartbeat_thread_start()) {
    debug_print("the heartbeat thread is running");
  } else {
    const int ret = StartHeartbeatThread();
    if (ret != KVR_SUCCESS) return ret;
  }
  if (message_thread_start()) {
    debug_print("the message thread is running");
    return KVR_SUCCESS;
  }
  return StartMessageThread();
}

int NetWrapper::StartHeartbeatThread() {
  auto* thread = new (std::nothrow) SessionThread(this);
  const int ret = thread == nullptr ? -1
                                    : ACE_Thread_Manager::instance()->spawn(
                                          HeartbeatThreadFunc, thread,
                                          THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED,
                                          &thread->id, &thread->handle);
  if (ret == -1) {
    error_print("start heartbeat thread failed! ret=%d\n", ret);
    delete thread;
    return ERR_START_HEARTBEAT_THREAD;
  }
  std::lock_guard<std::mutex> lock(state_->threads_mutex);
  state_->heartbeat_thread = thread;
  return KVR_SUCCESS;
}

int NetWrapper::StartMessageThread() {
  auto* thread = new (std::nothrow) SessionThread(this);
  const int ret = thread == nullptr ? -1
                                    : ACE_Thread_Manager::instance()->spawn(
                                          MessageThreadFunc, thread,
                                          THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED,
                                          &thread->id, &thread->handle);
  if (ret == -1) {
    error_print("start message thread failed! ret=%d\n", ret);
    delete thread;
    return ERR_START_MESSAGE_THREAD;
  }
  std::lock_guard<std::mutex> lock(state_->threads_mutex);
  state_->message_thread = thread;
  return KVR_SUCCESS;
}

void* NetWrapper::HeartbeatThreadFunc(void* arg) {
  auto* self = static_cast<SessionThread*>(arg);
  if (self == nullptr || self->session == nullptr) {
    error_print("invalid client... heartbeat thread quit....\n");
    return nullptr;
  }
  t_session_thread = self;
  self->session->RunHeartbeat(*self);
  debug_print("heartbeat thread quit...\n");
  // The session was destroyed on this very thread: nobody is left to join it.
  if (self->orphaned.load()) delete self;
  return nullptr;
}

void* NetWrapper::MessageThreadFunc(void* arg) {
  auto* self = static_cast<SessionThread*>(arg);
  if (self == nullptr || self->session == nullptr) {
    error_print("invalid client... message thread quit....\n");
    return nullptr;
  }
  t_session_thread = self;
  self->session->RunReceive(*self);
  debug_print("message thread quit...\n");
  if (self->orphaned.load()) delete self;
  return nullptr;
}

bool NetWrapper::Stopping(const SessionThread* self) const {
  return (self != nullptr && self->stop.load()) || state_->quit.load() ||
         state_->closing.load();
}

bool NetWrapper::SleepUnlessStopped(int ms, const SessionThread* self) const {
  constexpr int kStepMs = 20;
  for (int slept = 0; slept < ms && !Stopping(self); slept += kStepMs) {
    platform::sleep_ms(ms - slept < kStepMs ? ms - slept : kStepMs);
  }
  return !Stopping(self);
}

void NetWrapper::RunHeartbeat(SessionThread& self) {
  debug_print("=== heartbeat thread[%ld] start....\n", platform::thread_id());
  ACE_Time_Value last_send = ACE_OS::gettimeofday();
  int failures = 0;
  // Read once: a change takes effect when the session is logged in anew after Close.
  const int sleep_time = get_int_property_value("heartbeat_sleep_time");
  const int server_timeout = get_int_property_value("server_heartbeat_timeout");
  while (!Stopping(&self)) {
    const ACE_Time_Value now = ACE_OS::gettimeofday();
    if (now.sec() < last_send.sec()) {
      warning_print("time error, current < last send, set last send to current!\n");
      last_send = now;
    }
    if (now.sec() < last_heartbeat_time_from_server().sec()) {
      warning_print(
          "time error, current < last_heartbeat_time_from_server, set "
          "last_heartbeat_time_from_server to current!\n");
      set_last_heartbeat_time_from_server(now);
    }
    if (need_relogin() || !state_->data_connection->stream_valid()) {
      const int ret = Relogin(self);
      // Destroyed from a callback of this relogin: the session is gone.
      if (self.orphaned.load()) return;
      if (Stopping(&self)) break;
      if (ret == ERR_LOCK_FAILED) {
        // A login on another thread holds the session: the stream is its business now, and
        // when it fails it leaves the relogin flag for a later pass.
        platform::sleep_ms(kHeartbeatPassMs);
        continue;
      }
      if (ret >= 0) {
        failures = 0;
      } else {
        error_print("relogin failed...ret=%d", ret);
        ++failures;
        SleepUnlessStopped(failures <= 3 ? 1000 : 3000, &self);
      }
    }
    if (now.sec() - last_send.sec() > sleep_time) {
      SendHeartbeat();
      last_send = ACE_OS::gettimeofday();
    }
    const ACE_Time_Value last_receive = last_heartbeat_time_from_server();
    if (now.sec() - last_receive.sec() > server_timeout) {
      error_print(
          "server heartbeat timeout!!! try to close stream!!! last server heartbeat time[%s]",
          format_time(last_receive).c_str());
      state_->data_connection->SetStreamInvalid(false);
    }
    platform::sleep_ms(kHeartbeatPassMs);
  }
}

void NetWrapper::RunReceive(SessionThread& self) {
  debug_print("=== message thread[%ld] start....\n", platform::thread_id());
  const unsigned timeout_s = property_seconds("recv_wait_timeout");
  const int traffic_gap = check_gap("traffic_check_gap");
  const int nodata_gap = check_gap("nodata_check_gap");
  ConnectionWrapper& connection = *state_->data_connection;
  while (!state_->quit.load() && !state_->message_thread_quit.load() && !self.stop.load()) {
    char* buf = state_->receive_buffer.get();
    int len = 0;
    if (RecvKvrMsg(len, buf, timeout_s, false) != KVR_SUCCESS) {
      // Give the heartbeat thread up to a second to take up the broken stream.
      const int64_t failed_at = steady_ms();
      while ((need_relogin() || !connection.stream_valid()) && !self.stop.load() &&
             steady_ms() - failed_at < 1000) {
        platform::sleep_ms(10);
      }
      if (is_trace()) CheckNoData(nodata_gap);
      continue;
    }
    const ACE_Time_Value now = ACE_OS::gettimeofday();
    set_last_heartbeat_time_from_server(now);
    SessionOwner* client = state_->client.load();
    if (client != nullptr) client->DecodeMessage(buf, len);
    if (is_trace()) LogTraffic(now, len, traffic_gap);
  }
}

int NetWrapper::SendHeartbeat() {
  VantrelMessage message(true);
  MessageHeader* header = CreateMessageHeader(SESSION_MESSAGE_CLASS);
  MessageBody* body =
      header == nullptr ? nullptr
                        : CreateMessageBody(model::HEARTBEAT_REQUEST, header->sendingtime());
  message.set_message_header(header);
  message.set_message_body(body);
  if (body == nullptr) {
    error_print("out of memory! %s(%d)", __FILE__, __LINE__);
    return ERR_OUT_OF_MEMORY;
  }
  message.set_message_length(message.length());
  message.set_check_code(0);
  const int ret = SendKvrMessage(&message, property_seconds("send_wait_timeout"), false);
  if (is_heartbeat_trace()) {
    if (ret == KVR_SUCCESS) {
      debug_print("send heartbeat msg success!");
    } else {
      error_print("send heartbeat failed! ret=%d\n", ret);
    }
  }
  return ret;
}

void NetWrapper::set_need_relogin(bool on) {
  if (!on) {
    LockGuard guard(state_->relogin_mutex);
    state_->need_relogin.store(false);
    return;
  }
  LockGuard relogin_lock(state_->relogin_mutex, false);
  if (!relogin_lock.locked()) {
    warning_print("can not acquire relogin mutex, doing relogin now...");
    return;
  }
  debug_print("acquire relogin_mutex_ success in net relogin!!!\n");
  LockGuard login_lock(state_->quit_mutex, false);
  if (!login_lock.locked()) {
    warning_print("acquire quit_mutex_ failed in net relogin\n");
    return;
  }
  debug_print("acquire quit_mutex_ success in net relogin!!!\n");
  state_->need_relogin.store(true);
}

bool NetWrapper::need_relogin() const { return state_->need_relogin.load(); }

void NetWrapper::LoginData(std::string* user, std::string* secret, bool* is_token,
                           std::string* token) {
  std::lock_guard<std::mutex> lock(state_->fields_mutex);
  *user = state_->user_name;
  *secret = state_->secret;
  *is_token = state_->is_token;
  *token = state_->token;
}

int NetWrapper::Relogin(SessionThread& self) {
  int ret = ERR_ALL_SERVERS_LOGIN_FAILED;
  {
    // The relogin holds the session throughout, so a login on another thread never runs beside
    // it (that login fails its attempt with -2105 and tries again); while such a login holds
    // the session, the relogin gives way to it.
    LockGuard login_lock(state_->quit_mutex, false);
    if (!login_lock.locked()) return ERR_LOCK_FAILED;
    CloseMessageThread();
    std::string user;
    std::string secret;
    std::string token;
    bool is_token = false;
    LoginData(&user, &secret, &is_token, &token);

    // Without any attempt (login_try_count below 1 and no discovery server) nothing logged in.
    const int count = get_int_property_value("login_try_count");
    for (int attempt = 1; attempt <= count && !Stopping(&self); ++attempt) {
      debug_print("===  try to relogin [%d/%d] ... ===", attempt, count);
      ret = LoginByToken(user, token);
      if (ret == KVR_SUCCESS) break;
      if (ret == ERR_LOGIN_REFUSED || ret == ERR_INVALID_LOGIN_RESPONSE ||
          ret == ERR_DISCOVERY_FAILED) {
        break;
      }
      SleepUnlessStopped(1000, &self);
    }

    if (ret != KVR_SUCCESS && !Stopping(&self)) {
      std::vector<std::string> ips;
      std::vector<int> ports;
      {
        std::lock_guard<std::mutex> lock(state_->fields_mutex);
        ips = state_->discovery_ips;
        ports = state_->discovery_ports;
      }
      for (size_t i = 0; i < ips.size() && ret != KVR_SUCCESS && !Stopping(&self); ++i) {
        error_print(i == 0 ? "relogin from token failed ...try to login by service discovery"
                           : "relogin from origin service discovery failed ...try to login by "
                             "service discovery backup list");
        ret = LoginByServiceDiscovery(ips[i], ports[i], user, secret, is_token);
      }
    }
  }

  // Closed while relogging: the host asked for the end, whatever came of it; nothing to report.
  if (Stopping(&self)) return ERR_CLIENT_QUITTING;
  MessageHandle* handle = state_->handle.load();
  if (handle != nullptr) {
    // The handler may close or even destroy the session here: touch nothing of it afterwards.
    if (ret == KVR_SUCCESS) {
      handle->OnReconnect();
    } else {
      handle->OnNoConnections();
    }
  }
  return ret;
}

void NetWrapper::RequestStop(bool heartbeat_too) {
  std::lock_guard<std::mutex> lock(state_->threads_mutex);
  if (state_->message_thread != nullptr) state_->message_thread->stop.store(true);
  if (heartbeat_too && state_->heartbeat_thread != nullptr) {
    state_->heartbeat_thread->stop.store(true);
  }
}

void NetWrapper::StopThread(SessionThread*& slot) {
  SessionThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_->threads_mutex);
    thread = slot;
    slot = nullptr;
  }
  if (thread == nullptr) return;
  thread->stop.store(true);
  if (is_self(*thread)) {
    // Closed from a callback on this very thread: it ends when the callback returns.
    std::lock_guard<std::mutex> lock(state_->threads_mutex);
    state_->unjoined.push_back(thread);
    return;
  }
  thread->joined.store(true);
  ACE_Thread_Manager::instance()->join(thread->id);
  delete thread;
}

void NetWrapper::JoinFinishedThreads(bool session_ending) {
  std::vector<SessionThread*> pending;
  {
    std::lock_guard<std::mutex> lock(state_->threads_mutex);
    pending.swap(state_->unjoined);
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
      std::lock_guard<std::mutex> lock(state_->threads_mutex);
      state_->unjoined.push_back(thread);
    }
  }
}

void NetWrapper::StopReceiveForLogin() {
  if (!message_thread_start()) return;
  RequestStop(false);
  // The data connection is started anew by this login: dropping it ends a pending read now.
  state_->data_connection->SetStreamInvalid(true);
  StopThread(state_->message_thread);
}

void NetWrapper::CloseMessageThread() {
  LockGuard guard(state_->quit_mutex, false);
  if (!guard.locked()) {
    error_print("acquire quit mutex failed in CloseMessageThread!!!\n");
    return;
  }
  state_->message_thread_quit.store(true);
  StopThread(state_->message_thread);
  state_->message_thread_quit.store(false);
}

void NetWrapper::Close() {
  LockGuard guard(state_->quit_mutex, false);
  if (!guard.locked()) {
    error_print("acquire quit mutex failed in Close!!!\n");
    return;
  }
  debug_print("acquire quit mutex success in Close!!!\n");
  RequestStop(true);
  // The connection is closed below anyway: dropping it first ends a pending read now.
  state_->data_connection->SetStreamInvalid(true);
  state_->message_thread_quit.store(true);
  StopThread(state_->message_thread);
  state_->quit.store(true);
  StopThread(state_->heartbeat_thread);
  state_->data_connection->Close();
  Clear();
  state_->closes.fetch_add(1);
  state_->closing.store(false);
  state_->quit.store(false);
  state_->message_thread_quit.store(false);
}

void NetWrapper::BeginClose() {
  state_->closing.store(true);
  RequestStop(true);
  // Set first, so a login that connects after this still finds the session closing.
  state_->discovery_connection->SetStreamInvalid(true);
  state_->data_connection->SetStreamInvalid(true);
}

bool NetWrapper::EndedByClose(uint64_t closes) const {
  return state_->closing.load() || state_->closes.load() != closes;
}

void NetWrapper::CloseWaiting() {
  BeginClose();
  // The mutex is recursive: a login or relogin on this very thread (a callback) holds it too.
  while (state_->quit_mutex.tryacquire() != 0) {
    // From a callback on a thread of this session that a Close on another thread is joining:
    // that Close holds the session and closes it as soon as this thread ends.
    const SessionThread* self = t_session_thread;
    if (self != nullptr && self->session == this && self->joined.load()) return;
    platform::sleep_ms(1);
  }
  Close();
  state_->quit_mutex.release();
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

void NetWrapper::CheckNoData(int gap_ms) {
  check_no_data(ACE_OS::gettimeofday(), last_heartbeat_time_from_server(), gap_ms);
}

void NetWrapper::LogTraffic(const ACE_Time_Value& now, int size, int gap_ms) {
  SessionOwner* client = state_->client.load();
  log_traffic(now, size, gap_ms,
              [client] { return client != nullptr ? client->dispatch_queue_count() : 0; });
}

bool NetWrapper::quit() const { return state_->quit.load(); }

void NetWrapper::set_quit(bool quit) { state_->quit.store(quit); }

bool NetWrapper::message_thread_quit() const { return state_->message_thread_quit.load(); }

void NetWrapper::set_message_thread_quit(bool quit) { state_->message_thread_quit.store(quit); }

ACE_Time_Value NetWrapper::last_heartbeat_time_from_server() const {
  const int64_t us = state_->last_receive_us.load();
  return ACE_Time_Value(static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000));
}

void NetWrapper::set_last_heartbeat_time_from_server(const ACE_Time_Value& time) {
  state_->last_receive_us.store(static_cast<int64_t>(time.sec()) * 1000000 + time.usec());
}

bool NetWrapper::heartbeat_thread_start() const {
  std::lock_guard<std::mutex> lock(state_->threads_mutex);
  return state_->heartbeat_thread != nullptr;
}

bool NetWrapper::message_thread_start() const {
  std::lock_guard<std::mutex> lock(state_->threads_mutex);
  return state_->message_thread != nullptr;
}

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
