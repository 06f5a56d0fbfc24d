// A C++ host on the public headers whose session (NetWrapper) ends where an exit, a delete or a
// thread's end puts it, run as a child process by tests/client/exit_test.cpp.
//
//   kvr_session_end_host CASE SESSION_PORT MARKET_PORT STATUS
//
// The session logs in to the data server on 127.0.0.1:SESSION_PORT; another client, where the
// case has one, to the one on MARKET_PORT, which pushes records. The session is held in static
// storage (a namespace-scope std::unique_ptr, as a host holds one) unless said otherwise:
//
//   exit-in-other-client      exit(STATUS) inside the other client's OnMarketData.
//   exit-in-login-failed      a second Login, which the server refuses: exit(STATUS) inside the
//                             session's OnLoginFailed, on the main thread inside that Login.
//   exit-in-reconnect         the server ends the session's link: exit(STATUS) inside the
//                             relogin's OnReconnect, on the session's heartbeat thread.
//   exit-in-relogin-success   the same inside the relogin's OnLoginSuccess.
//   thread-local-end          the session is handed, inside the other client's OnMarketData, to a
//                             thread_local holder of the worker, which deletes it as the worker
//                             ends (the client's Close); then main returns STATUS.
//   fresh-in-callback         a session made and destroyed inside the other client's
//                             OnMarketData, never logged in; then main returns STATUS.
//   delete-in-login-failed    deletes the session inside its own OnLoginFailed (of the second
//                             Login), no exit: the process must be stopped.
//   delete-in-reconnect       the same inside the relogin's OnReconnect.
//
// An object of static storage made before the session ends after it, 300 ms later: a thread of
// the session that went on with what the exit ended would meet freed memory meanwhile (run with
// MALLOC_PERTURB_ set, it is filled with a pattern).
//
// Exit status: STATUS, as the case gives it; 2 for bad arguments, 3 when a login that should
// succeed failed, 4 when the thread_local holder did not delete the session, 5 when what the case
// waits for did not come within 20 s, 6 when a forbidden delete returned.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/net_wrapper.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

namespace {

std::string g_case;
int g_status = 0;
// Whether the case exits with the session's threads running.
bool g_exits = false;

// The session held in static storage (below): deleted, or handed on.
void delete_session();
std::unique_ptr<gw::NetWrapper> take_session();

// Waits up to 20 s for `done`.
bool wait_for(const std::atomic<bool>& done) {
  for (int i = 0; i < 2000 && !done.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done.load();
}

// The session's handler: what the case does inside the session's own callbacks.
class SessionHandle : public gw::MessageHandle {
 public:
  void OnLoginSuccess() override {
    if (++successes_ == 2) End("exit-in-relogin-success", nullptr);
  }
  void OnLoginFailed(int, const std::string&) override {
    End("exit-in-login-failed", "delete-in-login-failed");
  }
  void OnReconnect() override { End("exit-in-reconnect", "delete-in-reconnect"); }

 private:
  static void End(const char* exit_case, const char* delete_case) {
    if (g_case == exit_case) std::exit(g_status);
    if (delete_case != nullptr && g_case == delete_case) {
      delete_session();
      std::_Exit(6);
    }
  }
  std::atomic<int> successes_{0};
};

// Deletes the session it was handed as the worker thread that holds it ends.
struct ThreadHolder {
  std::unique_ptr<gw::NetWrapper> session;
  ~ThreadHolder() {
    if (session == nullptr) return;
    session.reset();
    deleted.store(true);
  }
  static std::atomic<bool> deleted;
};
std::atomic<bool> ThreadHolder::deleted{false};

// The other client's handler: what the case does inside its OnMarketData, once.
class MarketHandle : public gw::MessageHandle {
 public:
  void OnMarketData(const model::MarketData&) override {
    if (first_.exchange(true)) return;
    if (g_case == "exit-in-other-client") std::exit(g_status);
    if (g_case == "thread-local-end") {
      thread_local ThreadHolder holder;
      holder.session = take_session();
    } else if (g_case == "fresh-in-callback") {
      auto fresh = std::make_unique<gw::NetWrapper>(false);
      fresh.reset();
    }
    done.store(true);
  }
  std::atomic<bool> done{false};

 private:
  std::atomic<bool> first_{false};
};

// Made before the session, so destroyed after it by the exit: the session's handler, and a pause.
struct Linger {
  ~Linger() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
} g_linger;
SessionHandle g_session_handle;
std::unique_ptr<gw::NetWrapper> g_session;

void delete_session() { g_session.reset(); }

std::unique_ptr<gw::NetWrapper> take_session() { return std::move(g_session); }

int log_in_session(int port) {
  g_session = std::make_unique<gw::NetWrapper>(false);
  g_session->SetHandle(&g_session_handle);
  if (g_session->AddServerInfo("127.0.0.1", port) != 0) return 3;
  return g_session->Login("user", "secret") == 0 ? 0 : 3;
}

}  // namespace

// An exit with the session's threads running holds their memory by design: LeakSanitizer's check
// at exit (in a build that carries it) is off then.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
  return g_exits ? 1 : 0;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  g_case = argv[1];
  const int session_port = std::atoi(argv[2]);
  const int market_port = std::atoi(argv[3]);
  g_status = std::atoi(argv[4]);
  g_exits = g_case.rfind("exit-", 0) == 0;
  gw::init_env();
  gw::close_cout_log();
  gw::set_int_property_value("connect_wait_time", 2);
  gw::set_int_property_value("recv_wait_timeout", 2);
  gw::set_int_property_value("login_try_count", 1);
  gw::set_int_property_value("thread_pool_init_size", 2);
  gw::set_int_property_value("thread_sleep_time", 1000);
  gw::set_encode_key("0123456789abcdef");

  const bool other_client = g_case == "exit-in-other-client" || g_case == "thread-local-end" ||
                            g_case == "fresh-in-callback";
  if (g_case != "fresh-in-callback" && log_in_session(session_port) != 0) return 3;
  if (!other_client) {
    if (g_case == "exit-in-login-failed" || g_case == "delete-in-login-failed") {
      g_session->Login("user", "secret");
      return 5;
    }
    // The relogin's callbacks end the process.
    std::this_thread::sleep_for(std::chrono::seconds(20));
    return 5;
  }
  // The handler of the client's threads, which an exit leaves running: deleted only after the
  // client.
  auto* market = new MarketHandle();
  auto* client = new gw::KvrGatewayClient();
  client->RegistHandle(market);
  if (client->AddServerInfo("127.0.0.1", market_port) != 0 ||
      client->Login("user", "secret") != 0) {
    return 3;
  }
  if (!wait_for(market->done)) return 5;
  // Joins the workers: the one holding the session deletes it as it ends.
  client->Close();
  if (g_case == "thread-local-end" && !ThreadHolder::deleted.load()) return 4;
  delete client;
  delete market;
  return g_status;
}
