// A C++ host on the public headers whose session (NetWrapper) ends where an exit, a delete or a
// thread's end puts it, run as a child process by tests/client/exit_test.cpp.
//
//   kvr_session_end_host CASE SESSION_PORT MARKET_PORT STATUS HOLDER
//
// The session logs in to the data server on 127.0.0.1:SESSION_PORT; another client, where the
// case has one, to the one on MARKET_PORT, which pushes records. HOLDER says where the session
// lives:
//
//   unique              a namespace-scope std::unique_ptr<NetWrapper>, as a host holds one.
//   member              a member of a host object held by a namespace-scope std::unique_ptr.
//   shared              a namespace-scope std::shared_ptr made by std::make_shared.
//   derived             a host's subclass of NetWrapper in a namespace-scope
//                       std::unique_ptr<NetWrapper>, ended through the base's virtual destructor.
//   late-thread-local   a thread_local std::unique_ptr of the main thread, made after that
//                       thread's first callback (of another session, which logs in first and is
//                       left running).
//   self                a host's subclass of NetWrapper that is its own handler (NetWrapper and
//                       MessageHandle), in a namespace-scope std::unique_ptr<NetWrapper>, whose
//                       destructor calls Close() first, as the header asks of such a class.
//   host-object         a host object that is the session's handler and holds the session as its
//                       last member, deleted as a whole.
//
// The cases:
//
//   exit-in-other-client      exit(STATUS) inside the other client's OnMarketData.
//   exit-in-login-success     exit(STATUS) inside the session's OnLoginSuccess, on the main
//                             thread inside its Login.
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
//                             Login): the delete returns, so does the Login, and the session's
//                             threads end; then main returns STATUS.
//   delete-in-reconnect       the same inside the relogin's OnReconnect, on the heartbeat thread.
//   heartbeat-holder-close    inside the relogin's OnReconnect, the session is handed to a
//                             thread_local holder of its own heartbeat thread; main then closes
//                             it, which ends that thread, whose holder deletes the session there;
//                             then main returns STATUS.
//   heartbeat-holder-close-in-callback
//                             the same, the Close made inside the other client's OnMarketData.
//   heartbeat-holder-fresh    deletes the session inside the relogin's OnReconnect, having handed
//                             the heartbeat thread a thread_local holder that makes a fresh
//                             session and deletes it as that thread ends; then main returns
//                             STATUS once it has.
//   delete-beside-login-success (self, host-object)
//                             a thread's Login beside main's, whose OnLoginSuccess is under way,
//                             is refused: the handler deletes the holder inside that
//                             OnLoginFailed, while main's callback, which waits for the delete to
//                             begin, reads the handler's members 300 ms later.
//   delete-beside-reconnect (self, host-object)
//                             inside the relogin's OnReconnect, which reads the handler's members
//                             300 ms after the delete began, main logs in again and is refused:
//                             the handler deletes the holder inside that OnLoginFailed.
//   delete-from-outside (self)
//                             main deletes the session while a thread's Login is in its
//                             OnLoginSuccess, which reads the handler's members 300 ms after the
//                             delete began.
//   close-beside-delete       inside the relogin's OnReconnect the session is closed while main's
//                             refused Login deletes it inside its OnLoginFailed: two ends at once,
//                             both return.
//   close-then-use-beside-delete (self, host-object)
//                             main's OnLoginSuccess closes the session while a thread's Login
//                             beside it, refused, is in its OnLoginFailed, which deletes the
//                             holder 200 ms after that Close began, with main's thread held inside
//                             its Close meanwhile by a signal (SIGUSR1); main's callback reads the
//                             handler's members 300 ms after its Close returned.
//   close-then-use-in-reconnect (self, host-object)
//                             the same with the relogin's OnReconnect closing, and main's Login,
//                             refused by the server, deleting the holder inside its OnLoginFailed.
//   fork-in-login-success     main's OnLoginSuccess forks: in the child the login goes no further,
//                             returning -2103 with no other callback of it; the parent's goes on.
//
// An object of static storage made before the session ends after it, 300 ms later: a thread of
// the session that went on with what the exit ended would meet freed memory meanwhile (run with
// MALLOC_PERTURB_ set, it is filled with a pattern).
//
// Exit status: STATUS, as the case gives it; 2 for bad arguments, 3 when a login that should
// succeed failed, 4 when a holder did not delete the session (a thread_local's, or the
// subclass's destructor did not run), 5 when what the case
// waits for did not come within 20 s, 6 when a thread of the session was left 20 s after its end,
// 7 when a callback of the session found its members freed under it, 8 when the login a fork
// carried into the child did not return -2103 or a callback of it reached the handler there.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/net_wrapper.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "support/proc_entries.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

namespace {

constexpr auto kBound = std::chrono::seconds(20);

std::string g_case;
std::string g_holder;
int g_status = 0;
// Whether the case exits with the session's threads running.
bool g_exits = false;

// The session, wherever it lives (below): deleted, or handed on.
gw::NetWrapper* g_session = nullptr;
void delete_session();
std::unique_ptr<gw::NetWrapper> take_session();
int ended_with(int threads);

// The session's own callback that deleted it, or handed it to a thread's holder, has done so.
std::atomic<bool> g_ended_inside{false};

// Waits up to 20 s for `done`.
bool wait_for(const std::atomic<bool>& done) {
  for (int i = 0; i < 2000 && !done.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done.load();
}

// Deletes the session it was handed as the thread that holds it ends.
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

// Makes a fresh session and deletes it as the thread that holds it ends.
struct FreshAtEnd {
  bool armed = false;
  ~FreshAtEnd() {
    if (!armed) return;
    auto fresh = std::make_unique<gw::NetWrapper>(false);
    fresh.reset();
    ended.store(true);
  }
  static std::atomic<bool> ended;
};
std::atomic<bool> FreshAtEnd::ended{false};

// Where two callbacks on two threads meet: one is under way, the other ends the session.
std::atomic<bool> g_callback_entered{false};
std::atomic<bool> g_end_begun{false};
// A callback of the session read its handler's members after the end began, and found them freed.
std::atomic<bool> g_members_read{false};
std::atomic<bool> g_members_gone{false};

// The relogin's OnReconnect has begun.
std::atomic<bool> g_reconnected{false};

// Where a callback that closes the session meets one that deletes it: the deleting callback is
// under way, and the Close has begun.
std::atomic<bool> g_deleter_entered{false};
std::atomic<bool> g_close_begun{false};

// The closing callback's thread, and whether the signal that holds it where it is has arrived.
std::atomic<pid_t> g_closer{0};
std::atomic<bool> g_closer_held{false};

// Holds the closing thread inside its Close for 300 ms, as a busy machine may: a delete that does
// not wait for that thread has returned by the time it goes on.
void hold_closer(int) {
  g_closer_held.store(true);
  timespec pause{0, 300 * 1000 * 1000};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

// The child that main's OnLoginSuccess forked (0 in the child itself), and the login callbacks
// that reached the handler after it.
pid_t g_child = -1;
std::atomic<int> g_after_fork{0};

// The session's handler: what the case does inside the session's own callbacks.
class SessionHandle : public gw::MessageHandle {
 public:
  void OnLoginSuccess() override {
    const int successes = ++successes_;
    if (successes == 1) End("exit-in-login-success", nullptr);
    if (successes == 2) End("exit-in-relogin-success", nullptr);
    if (successes == 1 && g_case == "fork-in-login-success") {
      g_child = fork();
      if (g_child == 0) alarm(10);  // a child that hangs ends by the signal
    }
  }
  void OnLoginFailed(int, const std::string&) override {
    if (g_child == 0) ++g_after_fork;
    End("exit-in-login-failed", "delete-in-login-failed");
    if (g_case == "close-beside-delete" && !g_ended_inside.load()) {
      // The relogin's OnReconnect closes the session meanwhile, waiting for this callback.
      g_callback_entered.store(true);
      if (!wait_for(g_end_begun)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      delete_session();
      g_ended_inside.store(true);
    }
  }
  void OnReconnect() override {
    End("exit-in-reconnect", "delete-in-reconnect");
    if (g_case == "heartbeat-holder-fresh" && !g_ended_inside.load()) {
      thread_local FreshAtEnd fresh;
      fresh.armed = true;
      delete_session();
      g_ended_inside.store(true);
    }
    if (g_case == "close-beside-delete" && !g_end_begun.load()) {
      g_reconnected.store(true);
      if (!wait_for(g_callback_entered)) return;
      gw::NetWrapper* const session = g_session;
      g_end_begun.store(true);
      session->Close();
    }
    if (g_case.rfind("heartbeat-holder-close", 0) == 0 && !g_ended_inside.load()) {
      thread_local ThreadHolder holder;
      holder.session = take_session();
      g_ended_inside.store(true);
    }
  }

 private:
  static void End(const char* exit_case, const char* delete_case) {
    if (g_case == exit_case) std::exit(g_status);
    if (delete_case != nullptr && g_case == delete_case && !g_ended_inside.load()) {
      delete_session();
      g_ended_inside.store(true);
    }
  }
  std::atomic<int> successes_{0};
};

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
    } else if (g_case == "heartbeat-holder-close-in-callback") {
      g_session->Close();
    }
    done.store(true);
  }
  std::atomic<bool> done{false};

 private:
  std::atomic<bool> first_{false};
};

// A handler that is the host's own object, which the session's end may take with it. Each callback
// that a case names waits until that end has begun, then reads the handler's members 300 ms later:
// they must still be there.
class EndingHandle : public gw::MessageHandle {
 public:
  ~EndingHandle() override { alive_ = 0; }

  void OnLoginSuccess() override {
    if (g_case == "delete-beside-login-success" || g_case == "delete-from-outside") {
      ReadAfterTheEndBegan();
    }
    if (g_case == "close-then-use-beside-delete") CloseThenRead();
  }
  void OnLoginFailed(int, const std::string&) override {
    if (g_ended_inside.load()) return;
    if (g_case.rfind("close-then-use-", 0) == 0) {
      DeleteOnceClosing();
      return;
    }
    if (g_case != "delete-beside-login-success" && g_case != "delete-beside-reconnect") return;
    g_end_begun.store(true);
    g_ended_inside.store(true);
    delete_session();
  }
  void OnReconnect() override {
    if (g_case == "delete-beside-reconnect") ReadAfterTheEndBegan();
    if (g_case == "close-then-use-in-reconnect") CloseThenRead();
  }

 private:
  // Closes the session once the callback that deletes its holder is under way, then reads the
  // handler's members 300 ms after the Close returned: the delete waits for this callback, so
  // they must still be there.
  void CloseThenRead() {
    gw::NetWrapper* const session = g_session;
    g_closer.store(static_cast<pid_t>(syscall(SYS_gettid)));
    g_callback_entered.store(true);
    if (!wait_for(g_deleter_entered)) return;
    g_close_begun.store(true);
    session->Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ReadMembers();
  }
  // Deletes the holder 200 ms after the Close began on another thread, which waits inside it for
  // this callback then, and is held there (hold_closer) while the delete begins.
  void DeleteOnceClosing() {
    g_deleter_entered.store(true);
    if (!wait_for(g_close_begun)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (syscall(SYS_tgkill, getpid(), g_closer.load(), SIGUSR1) != 0 || !wait_for(g_closer_held)) {
      return;
    }
    g_end_begun.store(true);
    g_ended_inside.store(true);
    delete_session();
  }
  void ReadAfterTheEndBegan() {
    g_callback_entered.store(true);
    if (!wait_for(g_end_begun)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ReadMembers();
  }
  void ReadMembers() {
    if (alive_ != kAlive || name_ != kName) g_members_gone.store(true);
    g_members_read.store(true);
  }

  static constexpr uint32_t kAlive = 0x5afe5afe;
  static constexpr const char* kName = "a member that outlives every callback of the session";
  volatile uint32_t alive_ = kAlive;
  const std::string name_ = kName;
};

// A session that is its own handler, whose destructor calls Close() first, as the header asks of
// it: its callbacks under way on other threads return before its members go, and none begins.
class SelfSession : public gw::NetWrapper, public EndingHandle {
 public:
  SelfSession() : gw::NetWrapper(false) {}
  ~SelfSession() override { Close(); }
};

// A host object that is the session's handler and owns the session, its last member: deleting the
// object ends the session before any other member goes.
struct HostObject : EndingHandle {
  std::unique_ptr<gw::NetWrapper> session = std::make_unique<gw::NetWrapper>(false);
};
HostObject* g_host_object = nullptr;

// A host's own session class: its destructor runs first, on whatever thread ends the session.
std::atomic<bool> g_derived_ended{false};
class DerivedSession : public gw::NetWrapper {
 public:
  DerivedSession() : gw::NetWrapper(false) {}
  ~DerivedSession() override { g_derived_ended.store(true); }
};

// The holders: made before the session, so destroyed after it by the exit: the session's
// handler, and a pause.
struct Linger {
  ~Linger() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
} g_linger;
SessionHandle g_session_handle;
gw::MessageHandle g_first_handle;
struct Owner {
  gw::NetWrapper session{false};
};
std::unique_ptr<gw::NetWrapper> g_unique;
std::unique_ptr<Owner> g_owner;
std::shared_ptr<gw::NetWrapper> g_shared;

std::unique_ptr<gw::NetWrapper>& main_thread_holder() {
  thread_local std::unique_ptr<gw::NetWrapper> holder;
  return holder;
}

void delete_session() {
  if (g_host_object != nullptr) {
    delete std::exchange(g_host_object, nullptr);
    return;
  }
  g_unique.reset();
}

std::unique_ptr<gw::NetWrapper> take_session() { return std::move(g_unique); }

// A session of its own, logged in to `port` on the main thread, which calls its OnLoginSuccess.
bool log_in(gw::NetWrapper& session, gw::MessageHandle& handle, int port) {
  session.SetHandle(&handle);
  return session.AddServerInfo("127.0.0.1", port) == 0 && session.Login("user", "secret") == 0;
}

// Makes the session where HOLDER says: null when a login before it failed.
gw::NetWrapper* make_session(int port) {
  if (g_holder == "member") {
    g_owner = std::make_unique<Owner>();
    return &g_owner->session;
  }
  if (g_holder == "shared") {
    g_shared = std::make_shared<gw::NetWrapper>(false);
    return g_shared.get();
  }
  if (g_holder == "late-thread-local") {
    // Never freed: it goes on until the process ends.
    auto* first = new gw::NetWrapper(false);
    if (!log_in(*first, g_first_handle, port)) return nullptr;
    main_thread_holder() = std::make_unique<gw::NetWrapper>(false);
    return main_thread_holder().get();
  }
  if (g_holder == "derived") {
    g_unique = std::make_unique<DerivedSession>();
  } else if (g_holder == "self") {
    g_unique = std::make_unique<SelfSession>();
  } else if (g_holder == "host-object") {
    g_host_object = new HostObject();
    return g_host_object->session.get();
  } else {
    g_unique = std::make_unique<gw::NetWrapper>(false);
  }
  return g_unique.get();
}

// A case of a session that is its own handler, ended while a callback of it runs on another thread
// (see the cases above).
int self_case(int port, int threads) {
  gw::NetWrapper* const session = g_session;
  if (g_host_object != nullptr) {
    session->SetHandle(g_host_object);
  } else {
    session->SetHandle(static_cast<SelfSession*>(session));
  }
  if (session->AddServerInfo("127.0.0.1", port) != 0) return 3;
  const bool beside_login_success =
      g_case == "delete-beside-login-success" || g_case == "close-then-use-beside-delete";
  if (beside_login_success || g_case == "delete-from-outside") {
    // On another thread: a login beside main's in its OnLoginSuccess, or the login whose
    // OnLoginSuccess main's delete meets.
    std::thread other([session] {
      if (g_case == "delete-from-outside" || wait_for(g_callback_entered)) {
        session->Login("user", "secret");
      }
    });
    if (beside_login_success) {
      session->Login("user", "secret");
    } else if (wait_for(g_callback_entered)) {
      g_end_begun.store(true);
      delete_session();
      g_ended_inside.store(true);
    }
    other.join();
  } else {
    if (session->Login("user", "secret") != 0) return 3;
    // Refused by the server, inside the relogin's OnReconnect.
    if (!wait_for(g_callback_entered)) return 5;
    session->Login("user", "secret");
  }
  if (!g_ended_inside.load() || !wait_for(g_members_read)) return 5;
  if (g_members_gone.load()) return 7;
  return ended_with(threads);
}

// The process's threads, as many as `threads` again within the bound: the session's have ended.
// Then the library is ended as a host ends it, which joins the threads of deferred work that
// ended them.
int ended_with(int threads) {
  if (g_holder == "derived" && !g_derived_ended.load()) return 4;
  if (!kvr_test::wait_threads(threads, kBound)) return 6;
  gw::fini_env();
  return g_status;
}

// Main's login, whose OnLoginSuccess forks: the child ends with 0 when the login it carried over
// returned -2103 and reported nothing more, 8 otherwise; the parent, once the child has ended, as
// the case says.
int fork_case(int port, int threads) {
  g_session->SetHandle(&g_session_handle);
  if (g_session->AddServerInfo("127.0.0.1", port) != 0) return 3;
  const int ret = g_session->Login("user", "secret");
  if (g_child == 0) _exit(ret == gw::ERR_START_HANDLE_THREAD && g_after_fork.load() == 0 ? 0 : 8);
  if (ret != 0 || g_child < 0) return 3;
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 2000 && (ended = waitpid(g_child, &status, WNOHANG)) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended != g_child) return 5;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 8;
  delete_session();
  return ended_with(threads);
}

}  // namespace

// An exit with the session's threads running holds their memory by design: LeakSanitizer's check
// at exit (in a build that carries it) is off then.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
  return g_exits ? 1 : 0;
}

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  g_case = argv[1];
  const int session_port = std::atoi(argv[2]);
  const int market_port = std::atoi(argv[3]);
  g_status = std::atoi(argv[4]);
  g_holder = argv[5];
  g_exits = g_case.rfind("exit-", 0) == 0;
  gw::init_env();
  gw::close_cout_log();
  gw::set_int_property_value("connect_wait_time", 2);
  gw::set_int_property_value("recv_wait_timeout", 2);
  gw::set_int_property_value("login_try_count", 1);
  gw::set_int_property_value("thread_pool_init_size", 2);
  gw::set_int_property_value("thread_sleep_time", 1000);
  gw::set_encode_key("0123456789abcdef");
  const int threads = kvr_test::count_entries("/proc/self/task");
  struct sigaction hold {};
  hold.sa_handler = hold_closer;
  hold.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &hold, nullptr);

  if (g_holder == "self" || g_holder == "host-object") {
    g_session = make_session(session_port);
    return self_case(session_port, threads);
  }
  if (g_case == "fork-in-login-success") {
    g_session = make_session(session_port);
    return fork_case(session_port, threads);
  }
  if (g_case != "fresh-in-callback") {
    g_session = make_session(session_port);
    if (g_session == nullptr || !log_in(*g_session, g_session_handle, session_port)) return 3;
  }
  if (g_case == "exit-in-login-failed" || g_case == "delete-in-login-failed") {
    g_session->Login("user", "secret");
    return g_ended_inside.load() ? ended_with(threads) : 5;
  }
  if (g_case == "close-beside-delete") {
    // Refused by the server, inside the relogin's OnReconnect.
    if (!wait_for(g_reconnected)) return 5;
    g_session->Login("user", "secret");
    return g_ended_inside.load() ? ended_with(threads) : 5;
  }
  if (g_case == "heartbeat-holder-fresh") {
    if (!wait_for(g_ended_inside)) return 5;
    if (!wait_for(FreshAtEnd::ended)) return 4;
    return ended_with(threads);
  }
  if (g_case == "delete-in-reconnect" || g_case == "heartbeat-holder-close") {
    if (!wait_for(g_ended_inside)) return 5;
    if (g_case == "heartbeat-holder-close") {
      // Ends the heartbeat thread, whose holder deletes the session as it ends.
      g_session->Close();
      if (!wait_for(ThreadHolder::deleted)) return 4;
    }
    return ended_with(threads);
  }
  const bool other_client = g_case == "exit-in-other-client" || g_case == "thread-local-end" ||
                            g_case == "fresh-in-callback" ||
                            g_case == "heartbeat-holder-close-in-callback";
  if (!other_client) {
    // The session's callbacks end the process.
    std::this_thread::sleep_for(kBound);
    return 5;
  }
  if (g_case == "heartbeat-holder-close-in-callback" && !wait_for(g_ended_inside)) return 5;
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
  if (g_case == "heartbeat-holder-close-in-callback" && !wait_for(ThreadHolder::deleted)) return 4;
  delete client;
  delete market;
  return ended_with(threads);
}
