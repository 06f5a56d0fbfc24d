// The client object: construction and destruction, handler registration, the login operations
// with the pipeline start and the retry rule, Close, and the worker-pool operations.
#include "kvr_gateway/kvr_gateway_client.h"

#include "client/backup_servers.h"
#include "client/client_access.h"
#include "client/client_core.h"
#include "client/client_gate.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "process/lifetime/process_state.h"
#include "process/lifetime/wait_rule.h"
#include "process/properties/property_names.h"
#include "process/tls/tls_probe.h"
#include "session/login_answers.h"
#include "session/login_run.h"
#include "session/session_state.h"

namespace com::zarq::kvr::gateway {

namespace {

using detail::ClientCore;

constexpr int kRetryPauseMs = 1000;

// Starts whatever of the pipeline is not running, unless Close ran since `run`; 0 or the failing
// start's code.
int start_pools(ClientCore& core, uint64_t run) {
  // Outside init_env .. fini_env, a thread would start without ACE's thread bookkeeping.
  if (!process_running()) return ERR_START_HANDLE_THREAD;
  // A callback of a login run under way on this thread (OnLoginFailed, OnLoginSuccess, a
  // replay's OnSubscribeResponse): one inside it would log in beside it, and could only ever be
  // refused, so it is at once, with no try after a pause.
  if (detail::SessionAccess::LoginHere(core.session())) {
    error_print(
        "a login of this client is under way on this thread: a login from its callback "
        "is refused");
    return ERR_LOCK_FAILED;
  }
  return core.StartPipeline(run);
}

// Makes up to `count` attempts of the login's `tries` against one server under the retry rule
// (see the login operations): 0 once the session is logged in within them, by an attempt of the
// login's own or by the session's relogin that took over from it (login_run.h); else the code of
// the login's own last attempt.
template <typename Attempt>
int try_login(ClientCore& core, int count, const char* label, uint64_t run,
              detail::LoginTries& tries, Attempt attempt) {
  for (int i = 1; i <= count; ++i) {
    if (!core.life().Current(run)) return core.life().EndCode();
    if (label != nullptr) debug_print("===  try to %s [%d/%d] ... ===", label, i, count);
    const int ret = attempt();
    if (is_process_refusal(ret)) return ret;
    if (tries.restored) {
      debug_print("the session's relogin logged it in as this login asks: this login succeeded");
      return KVR_SUCCESS;
    }
    if (tries.taken_over) {
      debug_print("the session's relogin holds the session: try [%d/%d] is left to it", i, count);
    } else {
      tries.last = ret;
    }
    if (ret == KVR_SUCCESS || is_final_login_answer(ret)) return tries.last;
    if (!core.life().SleepWhileCurrent(kRetryPauseMs, run)) return core.life().EndCode();
  }
  // The pause after the last attempt is one of the tries too.
  return detail::SessionAccess::Restored(core.session(), tries) ? KVR_SUCCESS : tries.last;
}

// Ends a login; ERR_CLIENT_QUITTING when a Close overtook it (ERR_START_HANDLE_THREAD when its
// callback forked, in the child), else `ret`.
int finish_login(ClientCore& core, int ret, uint64_t run) {
  // A Close overtook the login: it started nothing since, and the Close ended the rest.
  if (!core.life().Current(run)) return core.life().EndCode();
  if (ret == KVR_SUCCESS) core.set_logged_in();
  return ret;
}

// A login operation of the host's, under way in the session's record for its whole call: a front
// end's login beside it or inside its callbacks is refused (detail/front_login.h).
detail::SessionState& logins(ClientCore& core) {
  return detail::SessionAccess::State(core.session());
}

// A data login with a password or a token, with its tries.
int data_login(ClientCore& core, uint64_t run, const std::string& user, const std::string& secret,
               bool is_token) {
  const detail::HostLogin counted(logins(core));
  int ret = start_pools(core, run);
  if (ret < 0) return ret;
  detail::LoginTries tries({user, secret, is_token, {}, {}, {}}, counted.trust());
  const auto attempt = [&] {
    return detail::SessionAccess::Login(core.session(), run, user, secret, is_token, &tries);
  };
  ret = try_login(core, get_int_property_value(property::kLoginTryCount),
                  is_token ? "LoginByToken" : nullptr, run, tries, attempt);
  return finish_login(core, ret, run);
}

}  // namespace

KvrGatewayClient::KvrGatewayClient(bool ssl) : gate_(new detail::ClientGate(ssl)) {}

KvrGatewayClient::~KvrGatewayClient() = default;

void KvrGatewayClient::RegistHandle(MessageHandle* handle) {
  if (handle == nullptr) {
    error_print("RegistHandle: the handler is NULL, the current one stays");
    return;
  }
  // Also once the client's end has begun while another user keeps it: there too the handler it
  // replaces is called no more once it returns, not only once that end has drained.
  gate_->Pass([&](ClientCore& core, uint64_t) { core.SetHandle(handle); },
              Lifecycle::Entry::kWhileKept);
}

void KvrGatewayClient::RegistLogHandle(LogInterface* log) {
  if (log == nullptr) return;
  gate_->Pass([&](ClientCore&, uint64_t) { regist_log_handle(log); });
}

int KvrGatewayClient::LoginByServiceDiscovery(const std::string& ip, int port,
                                              const std::string& user, const std::string& secret,
                                              bool is_token, std::vector<std::string> backups) {
  return gate_->Pass([&](ClientCore& core, uint64_t run) {
    const detail::HostLogin counted(logins(core));
    if (backups.empty()) {
      error_print("backup list is empty, please check again");
      return ERR_INVALID_IP;
    }
    std::vector<std::string> ips;
    std::vector<int> ports;
    parse_backup_servers(backups, &ips, &ports);

    int ret = start_pools(core, run);
    if (ret < 0) return ret;
    const int count = get_int_property_value(property::kLoginDiscoveryTryCount);
    // One login across the servers, which its success registers for the relogin.
    detail::LoginAsk ask{user, secret, is_token, {}, {{ip}, {port}}, {}};
    for (size_t i = 0; i < ips.size(); ++i) {
      ask.registers.ips.push_back(ips[i]);
      ask.registers.ports.push_back(ports[i]);
    }
    // Through any of them, main or backup.
    ask.register_keys = detail::server_keys(ask.registers);
    ask.discovery = ask.register_keys;
    detail::LoginTries tries(std::move(ask), counted.trust());
    auto login = [&](const std::string& server_ip, int server_port) {
      return try_login(core, count, "LoginByServiceDiscovery", run, tries, [&] {
        return detail::SessionAccess::DiscoveryLogin(core.session(), run, server_ip, server_port,
                                                     user, secret, is_token, &tries);
      });
    };
    const auto ended = [&] {
      return ret == KVR_SUCCESS || is_process_refusal(ret) || !core.life().Current(run);
    };
    ret = login(ip, port);
    if (ended()) return finish_login(core, ret, run);
    if (ips.empty()) {
      error_print("backup list is empty, login discovery service failed!");
      return finish_login(core, ret, run);
    }
    debug_print("start to login by backup discovery server list");
    for (size_t i = 0; i < ips.size() && !ended(); ++i) ret = login(ips[i], ports[i]);
    return finish_login(core, ret, run);
  });
}

int KvrGatewayClient::LoginByServiceDiscovery(const std::string& ip, int port,
                                              const std::string& user, const std::string& secret,
                                              bool is_token) {
  return gate_->Pass([&](ClientCore& core, uint64_t run) {
    const detail::HostLogin counted(logins(core));
    int ret = start_pools(core, run);
    if (ret < 0) return ret;
    // A Close ends the check of a peer that never answers. The peer is checked against what the
    // login trusts.
    const std::shared_ptr<const TlsTrust> trust = counted.trust();
    ret = verify_ssl_server(
        ip.c_str(), port, [&] { return !core.life().Current(run); }, trust.get());
    if (ret < 0) return finish_login(core, ret, run);
    // It registers no discovery server for the relogin.
    detail::LoginTries tries({user, secret, is_token, {detail::server_key(ip, port)}, {}, {}},
                             trust);
    const auto attempt = [&] {
      return detail::SessionAccess::DiscoveryLogin(core.session(), run, ip, port, user, secret,
                                                   is_token, &tries);
    };
    ret = try_login(core, get_int_property_value(property::kLoginDiscoveryTryCount),
                    "LoginByServiceDiscovery", run, tries, attempt);
    return finish_login(core, ret, run);
  });
}

int KvrGatewayClient::AddServerInfo(const std::string& ip, int port) {
  return gate_->Pass(
      [&](ClientCore& core, uint64_t) { return core.session().AddServerInfo(ip, port); });
}

int KvrGatewayClient::Login(const std::string& user, const std::string& password) {
  return gate_->Pass(
      [&](ClientCore& core, uint64_t run) { return data_login(core, run, user, password, false); });
}

int KvrGatewayClient::LoginByToken(const std::string& user, const std::string& token) {
  return gate_->Pass(
      [&](ClientCore& core, uint64_t run) { return data_login(core, run, user, token, true); });
}

void KvrGatewayClient::Close() { gate_->Close(); }

void KvrGatewayClient::set_handle_pool_thread_count(short count) {
  // Read at the next start of the workers; the running ones keep their number.
  gate_->Pass(
      [&](ClientCore& core, uint64_t) { core.pipeline().work_pool().set_init_count(count); });
}

short KvrGatewayClient::handle_pool_thread_count() const {
  return gate_->Pass([](ClientCore& core, uint64_t) {
    return static_cast<short>(core.pipeline().work_pool().started_count());
  });
}

void KvrGatewayClient::clear_expire_message() {
  gate_->Pass([](ClientCore& core, uint64_t) { core.pipeline().work_pool().ClearExpireMessage(); });
}

void KvrGatewayClient::DecodeMessage(const char* frame, int length) {
  gate_->Pass([&](ClientCore& core, uint64_t) { core.pipeline().DecodeMessage(frame, length); });
}

bool KvrGatewayClient::work_pool_start() const {
  return gate_->Pass(
      [](ClientCore& core, uint64_t) { return core.pipeline().work_pool().is_start(); });
}

bool KvrGatewayClient::dispatch_pool_start() const {
  return gate_->Pass(
      [](ClientCore& core, uint64_t) { return core.pipeline().dispatch_pool_start(); });
}

uint64_t KvrGatewayClient::dispatch_queue_count() const {
  return gate_->Pass(
      [](ClientCore& core, uint64_t) { return core.pipeline().dispatch_queue_count(); });
}

bool KvrGatewayClient::using_ssl() const { return gate_->ssl(); }

}  // namespace com::zarq::kvr::gateway
