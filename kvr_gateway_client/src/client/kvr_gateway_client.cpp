// The client object: construction and destruction, handler registration, the login operations
// with the pipeline start and the retry rule, Close, and the worker-pool operations.
#include "kvr_gateway/kvr_gateway_client.h"

#include <chrono>
#include <thread>

#include "client/backup_servers.h"
#include "client/client_access.h"
#include "client/client_core.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "process/lifetime/process_state.h"
#include "process/lifetime/wait_rule.h"
#include "process/properties/property_names.h"
#include "process/tls/tls_probe.h"
#include "session/login_answers.h"
#include "session/session_state.h"

namespace com::zarq::kvr::gateway {

namespace {

constexpr int kRetryPauseMs = 1000;

}  // namespace

KvrGatewayClient::KvrGatewayClient(bool ssl) : core_(new detail::ClientCore(this, ssl)) {}

KvrGatewayClient::~KvrGatewayClient() {
  // In a forked child the client is the parent's: its threads do not exist here, and its
  // sockets are shared with the parent, so nothing of it is touched.
  if (process_state() == ProcessState::kForkedChild) {
    (void)core_.release();
    return;
  }
  // No user enters from now on; running operations are woken by Close and end soon.
  core_->life().Retire();
  core_->Close();
  core_->life().WaitUsers();
  // A login that Close overtook may have left the session logged in; the core's destructor
  // closes it for good.
  core_.reset();
}

void KvrGatewayClient::RegistHandle(MessageHandle* handle) {
  if (handle == nullptr) {
    error_print("RegistHandle: the handler is NULL, the current one stays");
    return;
  }
  core_->SetHandle(handle);
}

void KvrGatewayClient::RegistLogHandle(LogInterface* log) {
  if (log != nullptr) regist_log_handle(log);
}

int KvrGatewayClient::StartPools(uint64_t run) {
  // Outside init_env .. fini_env, a thread would start without ACE's thread bookkeeping.
  if (!process_running()) return ERR_START_HANDLE_THREAD;
  // A callback of a login run under way on this thread (OnLoginFailed, OnLoginSuccess, a
  // replay's OnSubscribeResponse): one inside it would log in beside it, and could only ever be
  // refused, so it is at once, with no try after a pause.
  if (detail::SessionAccess::LoginHere(core_->session())) {
    error_print(
        "a login of this client is under way on this thread: a login from its callback "
        "is refused");
    return ERR_LOCK_FAILED;
  }
  return core_->StartPipeline(run);
}

template <typename Attempt>
int KvrGatewayClient::TryLogin(int tries, const char* label, uint64_t run, Attempt attempt) {
  // With no attempt at all there is no login to report as a success.
  int ret = ERR_ALL_SERVERS_LOGIN_FAILED;
  for (int i = 1; i <= tries; ++i) {
    if (!core_->life().Current(run)) return ERR_CLIENT_QUITTING;
    if (label != nullptr) debug_print("===  try to %s [%d/%d] ... ===", label, i, tries);
    ret = attempt();
    if (ret == KVR_SUCCESS || is_final_login_answer(ret)) return ret;
    if (!core_->life().SleepWhileCurrent(kRetryPauseMs, run)) return ERR_CLIENT_QUITTING;
  }
  return ret;
}

int KvrGatewayClient::FinishLogin(int ret, uint64_t run) {
  // A Close overtook the login: it started nothing since, and the Close ended the rest.
  if (!core_->life().Current(run)) return ERR_CLIENT_QUITTING;
  if (ret == KVR_SUCCESS) core_->set_logged_in();
  return ret;
}

int KvrGatewayClient::LoginByServiceDiscovery(const std::string& ip, int port,
                                              const std::string& user, const std::string& secret,
                                              bool is_token, std::vector<std::string> backups) {
  OperationScope op(core_->life());
  if (!op.entered()) return op.refusal();
  if (backups.empty()) {
    error_print("backup list is empty, please check again");
    return ERR_INVALID_IP;
  }
  std::vector<std::string> ips;
  std::vector<int> ports;
  parse_backup_servers(backups, &ips, &ports);
  core_->session().setBackupDiscoveryService(ip, port, ips, ports);

  int ret = StartPools(op.run());
  if (ret < 0) return ret;
  const int tries = get_int_property_value(property::kLoginDiscoveryTryCount);
  auto login = [&](const std::string& server_ip, int server_port) {
    return TryLogin(tries, "LoginByServiceDiscovery", op.run(), [&] {
      return detail::SessionAccess::DiscoveryLogin(core_->session(), op.run(), server_ip,
                                                   server_port, user, secret, is_token);
    });
  };
  ret = login(ip, port);
  if (ret == KVR_SUCCESS || ret == ERR_CLIENT_QUITTING) return FinishLogin(ret, op.run());
  if (ips.empty()) {
    error_print("backup list is empty, login discovery service failed!");
    return FinishLogin(ret, op.run());
  }
  debug_print("start to login by backup discovery server list");
  for (size_t i = 0; i < ips.size(); ++i) {
    ret = login(ips[i], ports[i]);
    if (ret == KVR_SUCCESS || ret == ERR_CLIENT_QUITTING) break;
  }
  return FinishLogin(ret, op.run());
}

int KvrGatewayClient::LoginByServiceDiscovery(const std::string& ip, int port,
                                              const std::string& user, const std::string& secret,
                                              bool is_token) {
  OperationScope op(core_->life());
  if (!op.entered()) return op.refusal();
  int ret = StartPools(op.run());
  if (ret < 0) return ret;
  // A Close ends the check of a peer that never answers. The peer is checked against what the
  // session's discovery logins trust.
  const std::shared_ptr<const TlsTrust> trust = detail::SessionAccess::Trust(core_->session());
  ret = verify_ssl_server(
      ip.c_str(), port, [&] { return !core_->life().Current(op.run()); }, trust.get());
  if (ret < 0) return FinishLogin(ret, op.run());
  const int tries = get_int_property_value(property::kLoginDiscoveryTryCount);
  ret = TryLogin(tries, "LoginByServiceDiscovery", op.run(), [&] {
    return detail::SessionAccess::DiscoveryLogin(core_->session(), op.run(), ip, port, user, secret,
                                                 is_token);
  });
  return FinishLogin(ret, op.run());
}

int KvrGatewayClient::AddServerInfo(const std::string& ip, int port) {
  return core_->session().AddServerInfo(ip, port);
}

int KvrGatewayClient::Login(const std::string& user, const std::string& password) {
  OperationScope op(core_->life());
  if (!op.entered()) return op.refusal();
  int ret = StartPools(op.run());
  if (ret < 0) return ret;
  const int tries = get_int_property_value(property::kLoginTryCount);
  ret = TryLogin(tries, nullptr, op.run(), [&] {
    return detail::SessionAccess::Login(core_->session(), op.run(), user, password, false);
  });
  return FinishLogin(ret, op.run());
}

int KvrGatewayClient::LoginByToken(const std::string& user, const std::string& token) {
  OperationScope op(core_->life());
  if (!op.entered()) return op.refusal();
  int ret = StartPools(op.run());
  if (ret < 0) return ret;
  const int tries = get_int_property_value(property::kLoginTryCount);
  ret = TryLogin(tries, "LoginByToken", op.run(), [&] {
    return detail::SessionAccess::Login(core_->session(), op.run(), user, token, true);
  });
  return FinishLogin(ret, op.run());
}

void KvrGatewayClient::Close() { core_->Close(); }

void KvrGatewayClient::set_handle_pool_thread_count(short count) {
  // Read at the next start of the workers; the running ones keep their number.
  core_->pipeline().work_pool().set_init_count(count);
}

short KvrGatewayClient::handle_pool_thread_count() const {
  return static_cast<short>(core_->pipeline().work_pool().started_count());
}

void KvrGatewayClient::clear_expire_message() {
  core_->pipeline().work_pool().ClearExpireMessage();
}

void KvrGatewayClient::DecodeMessage(const char* frame, int length) {
  core_->pipeline().DecodeMessage(frame, length);
}

bool KvrGatewayClient::work_pool_start() const { return core_->pipeline().work_pool().is_start(); }

bool KvrGatewayClient::dispatch_pool_start() const {
  return core_->pipeline().dispatch_pool_start();
}

uint64_t KvrGatewayClient::dispatch_queue_count() const {
  return core_->pipeline().dispatch_queue_count();
}

bool KvrGatewayClient::using_ssl() const { return core_->ssl(); }

}  // namespace com::zarq::kvr::gateway
