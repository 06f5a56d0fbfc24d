// The session's logins: the discovery exchange, the data login, and the frames they speak.
#include <ace/OS_NS_sys_time.h>

#include <memory>
#include <mutex>
#include <new>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/net_wrapper.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "kvr_gateway/vantrel_message.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "process/address/port_range.h"
#include "process/identity/device_info.h"
#include "process/log/out_of_memory.h"
#include "process/properties/property_names.h"
#include "process/properties/property_units.h"
#include "session/data_server_filter.h"
#include "session/login_failure.h"
#include "session/login_run.h"
#include "session/message_class.h"
#include "session/net_session.h"
#include "session/request_frame.h"
#include "session/session_owner.h"
#include "session/session_state.h"
#include "wire/frame_io.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;
using detail::NetSession;

int NetSession::AddServerInfo(const std::string& ip, int port) {
  return run_operation(*state_->life, [&](uint64_t) { return AddDataServer(ip, port); });
}

namespace {

// Appends a data server to a list: ERR_INVALID_IP for an empty ip, ERR_INVALID_PORT for a port
// outside 1..65535, which are left out.
int append_server(detail::ServerList& servers, const std::string& ip, int port) {
  if (ip.empty()) return ERR_INVALID_IP;
  if (!is_valid_port(port)) return ERR_INVALID_PORT;
  servers.ips.push_back(ip);
  servers.ports.push_back(port);
  return KVR_SUCCESS;
}

// A discovery exchange of NetWrapper's own steps: its answer's data servers are picked by the
// host's discovery servers (setBackupDiscoveryService).
detail::Discovered preset_by_host(const detail::SessionState& state) {
  detail::Discovered found;
  std::lock_guard<platform::Mutex> lock(state.fields_mutex);
  found.preset_ips = state.discovery_servers.ips;
  return found;
}

// The steps of a login alone, on the discovery connection: the answer's data servers are those
// of the host's next login straight to the data servers.
void keep_discovered(detail::SessionState& state, int ret, const detail::Discovered& found) {
  if (ret != KVR_SUCCESS) return;
  std::lock_guard<platform::Mutex> lock(state.fields_mutex);
  state.data_servers = found.servers;
}

// A login as `user` with `secret` straight to the host's data servers.
detail::DataLoginPlan straight_to_data_servers(const detail::SessionState& state,
                                               const std::string& user, const std::string& secret,
                                               bool is_token) {
  detail::DataLoginPlan plan;
  plan.as.user = user;
  plan.as.secret = secret;
  plan.as.is_token = is_token;
  if (is_token) plan.as.token = secret;
  std::lock_guard<platform::Mutex> lock(state.fields_mutex);
  plan.as.data = state.data_servers;
  return plan;
}

}  // namespace

int NetSession::AddDataServer(const std::string& ip, int port) {
  std::lock_guard<platform::Mutex> lock(state_->fields_mutex);
  return append_server(state_->data_servers, ip, port);
}

void NetSession::setBackupDiscoveryService(std::string ip, int port, std::vector<std::string> ips,
                                           std::vector<int> ports) {
  run_operation(*state_->life, [&](uint64_t) {
    std::lock_guard<platform::Mutex> lock(state_->fields_mutex);
    detail::ServerList& servers = state_->discovery_servers;
    servers.ips.push_back(std::move(ip));
    servers.ports.push_back(port);
    for (size_t i = 0; i < ips.size() && i < ports.size(); ++i) {
      servers.ips.push_back(std::move(ips[i]));
      servers.ports.push_back(ports[i]);
    }
  });
}

int NetSession::CheckLoginInput(const std::string& ip, int port, const std::string& user,
                                const std::string&) {
  return run_operation(*state_->life, [&](uint64_t) {
    if (ip.empty()) return ERR_INVALID_IP;
    // Only the lower bound, as this check has always answered: a larger port is refused later,
    // when the login adds the server.
    if (port < kLowestPort) return ERR_INVALID_PORT;
    if (user.empty()) return ERR_INVALID_USER;
    return KVR_SUCCESS;
  });
}

int NetSession::LoginByServiceDiscovery(const std::string& ip, int port, const std::string& user,
                                        const std::string& secret, bool is_token) {
  return run_operation(*state_->life, [&](uint64_t run) {
    return DiscoveryLogin(run, ip, port, user, secret, is_token, nullptr);
  });
}

namespace {

const char* const kDiscoveryBusy =
    "tryacquire login mutex failed in LoginByServiceDiscovery!!! login or relogin now...\n";
const char* const kLoginBusy =
    "tryacquire login mutex failed in Login!!! login or relogin now...\n";

// The refusal of a run that did not begin (0 when it began), logged as a busy session logs it.
int refused(const detail::LoginRun& login, const char* busy_line) {
  if (login.refusal() == ERR_LOCK_FAILED) error_print("%s", busy_line);
  return login.refusal();
}

}  // namespace

int NetSession::DiscoveryLogin(uint64_t run, const std::string& ip, int port,
                               const std::string& user, const std::string& secret, bool is_token,
                               detail::LoginTries* tries) {
  detail::LoginRun login(*state_, run, tries);
  // Overtaken by a Close, the parent's session in a forked child, or taken over by the
  // session's relogin: nothing to report.
  if (login.refusal() != KVR_SUCCESS && !login.refusal_reported()) return login.refusal();
  // A client's login registers the discovery servers it names and trusts what it was given;
  // NetWrapper's own, the host's servers and the session's trust.
  if (tries != nullptr) {
    return DiscoveryRun(run, login, ip, port, user, secret, is_token, tries->ask.registers,
                        tries->trust);
  }
  detail::ServerList registers;
  {
    std::lock_guard<platform::Mutex> lock(state_->fields_mutex);
    registers = state_->discovery_servers;
  }
  return DiscoveryRun(run, login, ip, port, user, secret, is_token, registers, Trust());
}

int NetSession::DiscoveryRun(uint64_t run, detail::LoginRun& login, const std::string& ip, int port,
                             const std::string& user, const std::string& secret, bool is_token,
                             const detail::ServerList& registers,
                             const std::shared_ptr<const TlsTrust>& trust) {
  detail::LoginFailure failure;
  detail::Discovered found;
  found.preset_ips = registers.ips;
  int ret = refused(login, kDiscoveryBusy);
  if (ret == KVR_SUCCESS) {
    debug_print("begin to login discovery service! ip=\"%s\" ,port=%d", ip.c_str(), port);
    ret = DiscoveryExchange(run, ip, port, user, secret, is_token, trust, &failure, &found);
  }
  if (ret == KVR_SUCCESS) {
    debug_print("login discovery service successfully!");
    detail::DataLoginPlan plan;
    plan.as.user = user;
    plan.as.secret = secret;
    plan.as.is_token = is_token;
    plan.as.token = found.token;
    plan.as.data = found.servers;
    plan.as.discovery = detail::server_key(ip, port);
    plan.as.discovery_list = registers;
    plan.as.discovery_keys = detail::server_keys(registers);
    plan.discovered = &found;
    plan.trust = trust;
    return ReportedDataLogin(run, login, user, found.token, true, plan);
  }
  const std::string text = ReportFailure(run, ret, failure);
  error_print("login discovery service failed! ret=%d (%s)", ret, text.c_str());
  return ret;
}

std::shared_ptr<const TlsTrust> NetSession::Trust() const {
  std::lock_guard<platform::Mutex> lock(state_->fields_mutex);
  return state_->trust;
}

char* NetSession::LoginBuffer(bool discovery) {
  std::unique_ptr<char[]>& buffer = discovery ? state_->discovery_buffer : state_->receive_buffer;
  if (buffer == nullptr) {
    buffer.reset(new (std::nothrow) char[VantrelMessage::MAX_LENGTH]);
    // Without it the read fails with its own line and ERR_OUT_OF_MEMORY.
    if (buffer == nullptr) KVR_LOG_OUT_OF_MEMORY();
  }
  return buffer.get();
}

int NetSession::GetServerInfoFromServiceDiscovery(const std::string& ip, int port,
                                                  const std::string& user,
                                                  const std::string& secret, bool is_token) {
  return run_operation(*state_->life, [&](uint64_t run) {
    detail::LoginRun login(*state_, run);
    if (login.refusal() != KVR_SUCCESS) return refused(login, kDiscoveryBusy);
    detail::LoginFailure failure;
    detail::Discovered found = preset_by_host(*state_);
    const int ret =
        DiscoveryExchange(run, ip, port, user, secret, is_token, Trust(), &failure, &found);
    keep_discovered(*state_, ret, found);
    if (failure.set) ReportLoginFailed(run, failure.code, failure.text);
    return ret;
  });
}

int NetSession::DiscoveryExchange(uint64_t run, const std::string& ip, int port,
                                  const std::string& user, const std::string& secret, bool is_token,
                                  const std::shared_ptr<const TlsTrust>& trust,
                                  detail::LoginFailure* failure, detail::Discovered* found) {
  std::unique_lock<platform::Mutex> lock(state_->session_mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    error_print("%s", kDiscoveryBusy);
    return ERR_LOCK_FAILED;
  }
  auto ended = [&](int code) { return Overtaken(run) ? ERR_CLIENT_QUITTING : code; };
  ConnectionWrapper& connection = *state_->discovery_connection;
  connection.UseTrust(trust);
  connection.ClearServerInfos();
  connection.AddServerInfo(
      ip, port);  // a bad address leaves the list empty: Start gives ERR_ALL_SERVERS_LOGIN_FAILED
  connection.Close();
  // Before the last look at the run: a Close's drop from now on ends the connect.
  connection.Reopen();
  if (Overtaken(run)) return ERR_CLIENT_QUITTING;
  int ret = connection.Start();
  if (ret != KVR_SUCCESS) return ended(ret);
  if (Overtaken(run)) return ERR_CLIENT_QUITTING;
  ret = Exchange(user, secret, true, is_token, failure, found);
  connection.Close();
  if (ret != KVR_SUCCESS) return ended(ret);

  if (found->servers.ips.empty()) {
    debug_print("discovery service response empty service list!");
    return ERR_NO_SERVER;
  }
  if (found->token.empty()) {
    debug_print("discovery service response empty user token!");
    return ERR_NO_SERVER;
  }
  return KVR_SUCCESS;
}

int NetSession::Login(const std::string& user, const std::string& password) {
  return run_operation(*state_->life, [&](uint64_t run) {
    return ReportedLogin(run, user, password, false, nullptr);
  });
}

int NetSession::ReportedLogin(uint64_t run, const std::string& user, const std::string& secret,
                              bool is_token, detail::LoginTries* tries) {
  detail::LoginRun login(*state_, run, tries);
  // Overtaken by a Close, the parent's session in a forked child, or taken over by the
  // session's relogin: nothing to report.
  if (login.refusal() != KVR_SUCCESS && !login.refusal_reported()) return login.refusal();
  return ReportedDataLogin(run, login, user, secret, is_token,
                           straight_to_data_servers(*state_, user, secret, is_token));
}

int NetSession::ReportedDataLogin(uint64_t run, detail::LoginRun& login, const std::string& user,
                                  const std::string& secret, bool is_token,
                                  const detail::DataLoginPlan& plan) {
  const char* kind = is_token ? "TOKEN" : "PASSWORD";
  detail::LoginFailure failure;
  int ret = refused(login, kLoginBusy);
  if (ret == KVR_SUCCESS) {
    debug_print("begin to login data server by %s!", is_token ? "TOKEN" : "password");
    ret = DataLogin(run, login, user, secret, is_token, plan, &failure);
  }
  if (ret == KVR_SUCCESS) {
    debug_print(is_token ? "login data server by %s successfully ...!"
                         : "login data server by %s successfully!",
                kind);
    return ret;
  }
  const std::string text = ReportFailure(run, ret, failure);
  debug_print(is_token ? "login data server by %s failed  ret=%d (%s)"
                       : "login data server by %s failed! ret=%d (%s)",
              kind, ret, text.c_str());
  return ret;
}

int NetSession::Login(const std::string& user, const std::string& secret, bool is_token) {
  return run_operation(*state_->life, [&](uint64_t run) {
    detail::LoginRun login(*state_, run);
    if (login.refusal() != KVR_SUCCESS) return refused(login, kLoginBusy);
    detail::LoginFailure failure;
    const int ret = DataLogin(run, login, user, secret, is_token,
                              straight_to_data_servers(*state_, user, secret, is_token), &failure);
    // Only what the server's reply said.
    if (failure.set) ReportLoginFailed(run, failure.code, failure.text);
    return ret;
  });
}

int NetSession::DataLogin(uint64_t run, detail::LoginRun& login, const std::string& user,
                          const std::string& secret, bool is_token,
                          const detail::DataLoginPlan& plan, detail::LoginFailure* failure) {
  int ret = ERR_LOCK_FAILED;
  {
    std::unique_lock<platform::Mutex> lock(state_->session_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
      error_print("%s", kLoginBusy);
      return ERR_LOCK_FAILED;
    }
    ret = ConnectAndLogIn(run, login, user, secret, is_token, plan, failure);
    // Before the failure is reported, the host hearing of it once the link is down; the run is
    // this login's, so the link is the one it connected, if any.
    if (ret != KVR_SUCCESS && !Overtaken(run)) {
      PutDownUnused(state_->data_connection->link().number);
    }
  }
  // The outcome was decided under the session's mutex; the host hears of it now that it is let
  // go of, unless a Close overtook the login.
  if (ret != KVR_SUCCESS) return ret;
  if (Overtaken(run)) return ERR_CLIENT_QUITTING;
  // Reported once the session runs, before the replay brings records; a request from here
  // runs the replay first (ReplayForRunHere).
  ReportLoginSuccess(run);
  // Closed by that very callback, or forked in it (the child's login is the parent's and goes no
  // further): the login ended there.
  if (Overtaken(run)) return state_->life->EndCode();
  ret = ReplayAndOpen(login);
  if (Overtaken(run)) return state_->life->EndCode();
  if (ret != KVR_SUCCESS) LetGoOfLink(login.link());
  return ret;
}

void NetSession::LetGoOfLink(uint64_t link) {
  std::unique_lock<platform::Mutex> lock(state_->session_mutex, std::try_to_lock);
  if (lock.owns_lock()) PutDownUnused(link);
}

void NetSession::PutDownUnused(uint64_t link) {
  ConnectionWrapper& connection = *state_->data_connection;
  if (connection.link().number != link) return;
  {
    std::lock_guard<platform::Mutex> fields(state_->fields_mutex);
    // The relogin logs in again from the record, which the run under way alone could write.
    if (state_->logged_in_as || connection.open_link() != 0) return;
  }
  StopReceiveForLogin();
  connection.Close();
}

int NetSession::ReplayAndOpen(detail::LoginRun& login) {
  const uint64_t link = login.link();
  int ret = KVR_SUCCESS;
  if (SessionOwner* client = state_->client.load()) {
    debug_print("redo subscribe...");
    ret = client->RedoSubscribe(link);
  }
  // A frame the server refused ends the replay, and the login counts as successful. Requests
  // go out from now on, after every saved frame.
  const bool replayed = ret == KVR_SUCCESS || ret == ERR_SUBSCRIBE_REFUSED;
  if (replayed) login.Open();
  // Its answer is the record: 0 exactly when the run opened its link and made its login the
  // session's, here or from one of its callbacks (whose replay a host's beside it may now refuse
  // this one). A link that breaks once open is the relogin's, from that record.
  if (login.opened()) return KVR_SUCCESS;
  // Lost before it opened: the login failed, and the session runs as before it.
  if (replayed) return ERR_LINK_INVALID;
  // Closing; or a replay of the link runs already (this is a callback of it), which opens it.
  if (ret == ERR_CLIENT_QUITTING || ret == ERR_SUBSCRIBE_LOCK_FAILED) return ret;
  // Without every saved subscription the link never opens: the next login gives the next one its
  // replay.
  ConnectionWrapper& connection = *state_->data_connection;
  if (connection.Alive(link)) {
    error_print("the replay did not reach the new link whole: the link is given up");
    connection.SetStreamInvalid(false);
  }
  return ret;
}

void NetSession::ReplayForRunHere() {
  detail::LoginRun* login = detail::LoginRun::Here(*state_);
  if (login == nullptr || login->opened()) return;
  const ConnectionWrapper::Link link = state_->data_connection->link();
  if (link.state != ConnectionWrapper::LinkState::kLoggedIn || link.number != login->link()) {
    return;
  }
  ReplayAndOpen(*login);
}

int NetSession::ConnectAndLogIn(uint64_t run, detail::LoginRun& login, const std::string& user,
                                const std::string& secret, bool is_token,
                                const detail::DataLoginPlan& plan, detail::LoginFailure* failure) {
  StopReceiveForLogin();
  auto ended = [&](int code) { return Overtaken(run) ? ERR_CLIENT_QUITTING : code; };
  // Stays set unless this login succeeds, so a running heartbeat thread tries again.
  state_->need_relogin.store(true);

  ConnectionWrapper& connection = *state_->data_connection;
  connection.ClearServerInfos();
  const detail::ServerList& servers = plan.as.data;
  for (size_t i = 0; i < servers.ips.size(); ++i) {
    connection.AddServerInfo(servers.ips[i], servers.ports[i]);
  }
  connection.Close();
  // Before the last look at the run: a Close's drop from now on ends the connect, begun or not.
  connection.Reopen();
  if (!SleepUnlessStopped(1000, run)) return ERR_CLIENT_QUITTING;
  int ret = connection.Start();
  if (ret != KVR_SUCCESS) {
    error_print("data server connection failed!!!");
    return ended(ret);
  }
  // Only this login connects the data connection, under the session's mutex: the link is ours.
  const uint64_t link = connection.link().number;
  if (Overtaken(run)) return ERR_CLIENT_QUITTING;

  ret = Exchange(user, secret, false, is_token, failure, nullptr);
  if (ret != KVR_SUCCESS) {
    error_print("login failed after receive login reply");
    return ended(ret);
  }
  // The session runs as this login once its replay is done and its link opens: a login that
  // fails, in its replay too, leaves a running session's way back as it was.
  login.Accepted(link, plan);
  state_->heard.Set(link, ACE_OS::gettimeofday());
  state_->need_relogin.store(false);
  // The replay's frames and the heartbeats go out from now on; the host's requests once the
  // replay is done (ReplayAndOpen). Marked before the receive thread reads on, so that a link
  // that breaks once answered counts as lost (ConnectionWrapper::lost_link).
  if (!connection.LoggedIn(link)) return ended(ERR_LINK_INVALID);

  ret = StartThreads(run, link);
  if (ret == ERR_CLIENT_QUITTING) {
    // Closed meanwhile: starting the threads now would bring the session back.
    error_print("the session was closed during its login");
  }
  return ret;
}

int NetSession::LoginByToken(const std::string& user, const std::string& token) {
  return run_operation(
      *state_->life, [&](uint64_t run) { return ReportedLogin(run, user, token, true, nullptr); });
}

int NetSession::SendLoginMsgAndWaitReply(const std::string& user, const std::string& secret,
                                         bool discovery, bool is_token) {
  return run_operation(*state_->life, [&](uint64_t run) {
    detail::LoginFailure failure;
    detail::Discovered found = preset_by_host(*state_);
    int ret = ERR_LOCK_FAILED;
    {
      // A step on the network, as a login's: beside another login's or a Close's end of the
      // connection it is refused.
      std::unique_lock<platform::Mutex> lock(state_->session_mutex, std::try_to_lock);
      if (!lock.owns_lock()) return ret;
      ret = Exchange(user, secret, discovery, is_token, &failure, &found);
    }
    if (discovery) keep_discovered(*state_, ret, found);
    if (failure.set) ReportLoginFailed(run, failure.code, failure.text);
    return ret;
  });
}

int NetSession::Exchange(const std::string& user, const std::string& secret, bool discovery,
                         bool is_token, detail::LoginFailure* failure, detail::Discovered* found) {
  VantrelMessage* request = nullptr;
  int ret = NewLoginRequest(user, secret, discovery, is_token, request);
  std::unique_ptr<VantrelMessage> owned(request);
  if (ret != KVR_SUCCESS) return ret;
  // The login's own frame, the first on its stream: never held back as a request would be.
  ret = send_frame(discovery ? *state_->discovery_connection : *state_->data_connection, request,
                   property_seconds(property::kSendWaitTimeout), nullptr);
  if (ret != KVR_SUCCESS) {
    error_print("send kvr msg failed! ret=%d\n", ret);
    return ret;
  }
  ret = ReceiveReply(discovery, failure, found);
  if (ret != KVR_SUCCESS) {
    error_print("receive login reply failed in send login msg and wait reply");
    return ret;
  }
  return KVR_SUCCESS;
}

int NetSession::PrepareLoginRequestMessage(const std::string& user, const std::string& secret,
                                           bool discovery, bool is_token, VantrelMessage*& out) {
  return run_operation(*state_->life, [&](uint64_t) {
    return NewLoginRequest(user, secret, discovery, is_token, out);
  });
}

int NetSession::NewLoginRequest(const std::string& user, const std::string& secret, bool discovery,
                                bool is_token, VantrelMessage*& out) {
  delete out;
  out = nullptr;
  try {
    std::unique_ptr<VantrelMessage> message =
        make_request_frame(*this, SESSION_MESSAGE_CLASS, model::LOGIN_REQUEST);
    if (message == nullptr) return ERR_OUT_OF_MEMORY;

    model::LoginRequest* request = message->body()->mutable_loginrequest();
    request->set_apptype(APP_TYPE);
    request->set_appversion(get_dll_version());
    request->set_allocated_deviceinfo(fill_device_info());
    if (is_token) {
      model::UserWithToken* credentials = request->mutable_uwt();
      credentials->set_username(user);
      credentials->set_token(secret);
    } else {
      model::UserWithPassword* credentials = request->mutable_uwp();
      credentials->set_username(user);
      credentials->set_password(encode_to_hex(secret));
    }
    if (!discovery) {
      request->set_logintype(model::LOGIN_FOR_SERVICE);
    } else if (is_token) {
      request->set_logintype(model::THRID_PARTY_LOGIN_FOR_DISCOVERY);
    } else {
      request->set_logintype(model::VANTREL_LOGIN_FOR_DISCOVERY);
    }
    seal_request_frame(*message);
    out = message.release();
    return KVR_SUCCESS;
  } catch (const std::bad_alloc&) {
    KVR_LOG_OUT_OF_MEMORY();
    return ERR_OUT_OF_MEMORY;
  }
}

int NetSession::ReceiveLoginReplyAndParse(int64_t, bool discovery, std::string&) {
  return run_operation(*state_->life, [&](uint64_t run) {
    detail::LoginFailure failure;
    detail::Discovered found = preset_by_host(*state_);
    int ret = ERR_LOCK_FAILED;
    {
      std::unique_lock<platform::Mutex> lock(state_->session_mutex, std::try_to_lock);
      if (!lock.owns_lock()) return ret;
      ret = ReceiveReply(discovery, &failure, &found);
    }
    if (discovery) keep_discovered(*state_, ret, found);
    if (failure.set) ReportLoginFailed(run, failure.code, failure.text);
    return ret;
  });
}

int NetSession::ReceiveReply(bool discovery, detail::LoginFailure* failure,
                             detail::Discovered* found) {
  char* buf = LoginBuffer(discovery);
  int len = 0;
  const unsigned timeout_s = property_seconds(discovery ? property::kDiscoveryServerWaitTimeout
                                                        : property::kRecvWaitTimeout);
  int ret = RecvKvrMsg(len, buf, timeout_s, discovery);
  if (ret != KVR_SUCCESS) {
    error_print("receive kvr msg failed in receive login reply and parse");
    return ret;
  }
  VantrelMessage reply(true);
  ret = reply.Decode(buf, len);
  if (ret != KVR_SUCCESS) {
    error_print("message decode failed in receive login reply and parse");
    return ret;
  }
  return ParseReply(&reply, discovery, failure, found);
}

int NetSession::ParseKvrMsgForLogin(VantrelMessage* reply, bool discovery, std::string&) {
  return run_operation(*state_->life, [&](uint64_t run) {
    detail::LoginFailure failure;
    detail::Discovered found = preset_by_host(*state_);
    const int ret = ParseReply(reply, discovery, &failure, &found);
    if (discovery) keep_discovered(*state_, ret, found);
    if (failure.set) ReportLoginFailed(run, failure.code, failure.text);
    return ret;
  });
}

int NetSession::ParseReply(VantrelMessage* reply, bool discovery, detail::LoginFailure* failure,
                           detail::Discovered* found) {
  const MessageBody* body = reply != nullptr ? reply->body() : nullptr;
  if (body == nullptr || body->type() != model::LOGIN_RESPONSE || !body->has_loginresponse()) {
    error_print("invalid login response body!");
    failure->Set(ERR_INVALID_LOGIN_RESPONSE, get_error_code_value(ERR_INVALID_LOGIN_RESPONSE));
    return ERR_INVALID_LOGIN_RESPONSE;
  }
  const model::LoginResponse& response = body->loginresponse();
  int error_code = 0;
  std::string error_text;
  if (response.has_errorcontext()) {
    error_code = response.errorcontext().errorcode();
    error_text = utf8_to_gb2312(response.errorcontext().message());
  }
  if (!discovery && response.has_accountinfo()) {
    debug_print("%s Expiry Date: %s", response.accountinfo().username().c_str(),
                response.accountinfo().stopdate().c_str());
  }
  if (!response.issuccess()) {
    error_print("server reply: login failed, code=%d,%s", error_code, error_text.c_str());
    failure->Set(error_code, error_text);
    return ERR_LOGIN_REFUSED;
  }
  {
    std::lock_guard<platform::Mutex> lock(state_->fields_mutex);
    state_->trace_id = reply->header() != nullptr ? reply->header()->traceid() : std::string();
  }
  // A data login's success is reported once its session runs.
  if (!discovery) return KVR_SUCCESS;
  if (!response.has_servicediscoveryresponse()) {
    error_print("invalid login response!!! servicediscoveryresponse! is NULL!!!");
    failure->Set(ERR_INVALID_LOGIN_RESPONSE, get_error_code_value(ERR_INVALID_LOGIN_RESPONSE));
    return ERR_INVALID_LOGIN_RESPONSE;
  }
  const model::ServiceDiscoveryResponse& discovered = response.servicediscoveryresponse();
  if (!discovered.issuccess()) {
    failure->Set(error_code, error_text);
    return ERR_DISCOVERY_FAILED;
  }
  found->servers = {};
  for (const auto& server :
       select_data_servers(discovered.servers(), found->preset_ips, is_node_auto())) {
    // Leaves out an empty ip or a port outside 1..65535.
    append_server(found->servers, server.ip, server.port);
  }
  found->token = response.token();
  return KVR_SUCCESS;
}

NetWrapper::MessageHeader* NetSession::CreateMessageHeader(int message_classification) {
  return run_operation(*state_->life, [&](uint64_t) { return NewHeader(message_classification); });
}

NetWrapper::MessageHeader* NetSession::NewHeader(int message_classification) const {
  auto* header = new (std::nothrow) MessageHeader();
  if (header == nullptr) {
    KVR_LOG_OUT_OF_MEMORY();
    return nullptr;
  }
  const int64_t now = platform::unique_stamp_ms();
  header->set_apptype(APP_TYPE);
  header->set_messageclassification(message_classification);
  header->set_messageid(now);
  header->set_sendingtime(now);
  header->set_senderid(state_->sender_id);
  std::lock_guard<platform::Mutex> lock(state_->fields_mutex);
  header->set_traceid(state_->trace_id);
  return header;
}

NetWrapper::MessageBody* NetSession::CreateMessageBody(model::EMessageType type,
                                                       int64_t interaction_id) {
  return run_operation(*state_->life,
                       [&](uint64_t) { return new_message_body(type, interaction_id); });
}

std::string NetSession::CreateMessageIdFromSenderId() {
  return run_operation(*state_->life, [this](uint64_t) {
    return state_->sender_id + "_" + std::to_string(platform::wall_clock_ms());
  });
}

std::string NetSession::CreateMessageIdFromSenderId(uint64_t n) {
  return run_operation(*state_->life,
                       [&](uint64_t) { return state_->sender_id + "_" + std::to_string(n); });
}

}  // namespace com::zarq::kvr::gateway
