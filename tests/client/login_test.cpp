// Logins through the client: backup discovery servers and their parsing, the retry rule, the
// TLS probe, the end of the tries once the session's relogin took over, what a login on a running
// client returns when the relogin restores what it ran as, and the cases that make no attempt at
// all.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "client/backup_servers.h"
#include "client/client_access.h"
#include "client/client_test_support.h"
#include "connection/connection_test_support.h"
#include "kvr_gateway/client_factory.h"
#include "support/bounded_wait.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace kvr_test {
namespace {

TEST(BackupServers, EntriesAreParsedOrSkippedWithTheirReason) {
  LogCapture::instance().clear();
  std::vector<std::string> ips;
  std::vector<int> ports;
  gw::parse_backup_servers(
      {"10.0.0.1:9000", "nocolon", "h:abc", "h2:8000xyz", "h3:99999999999", "h4: 7", ":1"}, &ips,
      &ports);
  EXPECT_EQ(ips, (std::vector<std::string>{"10.0.0.1", "h2", "h4", ""}));
  EXPECT_EQ(ports, (std::vector<int>{9000, 8000, 7, 1}));
  EXPECT_EQ(LogCapture::instance().count_message("parse nocolon failed"), 1);
  EXPECT_EQ(LogCapture::instance().count_message("parse h:abc failed invalid stoi argument"), 1);
  EXPECT_EQ(LogCapture::instance().count_message(
                "parse h3:99999999999 failed stoi argument out of range"),
            1);
}

class LoginTest : public ClientTest {
 protected:
  // Gateway options with a TLS identity for 127.0.0.1 that this process trusts.
  std::vector<std::string> tls_gateway(std::vector<std::string> servers) {
    const auto ca = TestIdentity::make_ca("client-test-ca");
    trust(dir_, ca, "ca");
    auto options = tls_options(
        dir_, TestIdentity::make_server(ca, "gateway", "IP:127.0.0.1,DNS:localhost"), "server");
    options.insert(options.end(), servers.begin(), servers.end());
    return options;
  }

  static int logged(const std::string& text) {
    return LogCapture::instance().count_containing(text);
  }

  TempDir dir_;
};

TEST_F(LoginTest, AnEmptyBackupListIsRefusedBeforeAnythingStarts) {
  gw::KvrGatewayClient client(true);
  EXPECT_EQ(client.LoginByServiceDiscovery("127.0.0.1", 1, "u", "p", false, {}),
            gw::ERR_INVALID_IP);
  EXPECT_EQ(LogCapture::instance().count_message("backup list is empty, please check again"), 1);
  EXPECT_FALSE(client.dispatch_pool_start());
}

TEST_F(LoginTest, TheMainServerIsTriedAndThenEachBackup) {
  ASSERT_EQ(gw::set_int_property_value("login_discovery_try_count", 2), 0);
  TestGateway gateway(
      tls_gateway({"--server", "gone:refuse", "--server", "disc:tls:discovery-login=d1/tok-1",
                   "--server", "d1:plain:data-login=tok-1,serve=0/500"}));
  ASSERT_TRUE(gateway.ready());
  gw::KvrGatewayClient client(true);
  client.RegistHandle(&handle_);
  EXPECT_EQ(client.LoginByServiceDiscovery(
                "127.0.0.1", gateway.port("gone"), "u", kTestPassword, false,
                {"bad-entry", "127.0.0.1:" + std::to_string(gateway.port("disc"))}),
            0);
  EXPECT_EQ(logged("===  try to LoginByServiceDiscovery [1/2] ... ==="), 2);
  EXPECT_EQ(logged("===  try to LoginByServiceDiscovery [2/2] ... ==="), 1);
  EXPECT_EQ(logged("start to login by backup discovery server list"), 1);
  EXPECT_EQ(handle_.count("login-success"), 1);
  EXPECT_TRUE(gw::detail::ClientAccess::has_logged_in(client));
}

TEST_F(LoginTest, WithoutAUsableBackupOnlyTheMainServerIsTried) {
  TestGateway gateway({"--server", "gone:refuse"});
  ASSERT_TRUE(gateway.ready());
  gw::KvrGatewayClient client(true);
  client.RegistHandle(&handle_);
  const int ret =
      client.LoginByServiceDiscovery("127.0.0.1", gateway.port("gone"), "u", "p", false, {"x"});
  EXPECT_LT(ret, 0);
  EXPECT_EQ(handle_.count("login-failed:" + std::to_string(ret)), 1);
  EXPECT_EQ(logged("backup list is empty, login discovery service failed!"), 1);
  EXPECT_EQ(logged("start to login by backup discovery server list"), 0);
}

TEST_F(LoginTest, ARefusalEndsTheTriesOnThatServerOnly) {
  ASSERT_EQ(gw::set_int_property_value("login_discovery_try_count", 3), 0);
  TestGateway gateway(tls_gateway({"--server", "no:tls:login-refuse=401/bad password"}));
  ASSERT_TRUE(gateway.ready());
  gw::KvrGatewayClient client(true);
  const std::string backup = "127.0.0.1:" + std::to_string(gateway.port("no"));
  EXPECT_EQ(
      client.LoginByServiceDiscovery("127.0.0.1", gateway.port("no"), "u", "p", false, {backup}),
      gw::ERR_LOGIN_REFUSED);
  // One attempt against the main server, one against the backup.
  EXPECT_EQ(wait_events(gateway, "login no", 2), 2u);
}

TEST_F(LoginTest, TheProbeRefusesADiscoveryServerWithoutTls) {
  TestGateway gateway({"--server", "plain:plain:read-login"});
  ASSERT_TRUE(gateway.ready());
  gw::KvrGatewayClient client;  // made without TLS: the probe speaks TLS all the same
  client.RegistHandle(&handle_);
  EXPECT_EQ(client.LoginByServiceDiscovery("127.0.0.1", gateway.port("plain"), "u", "p", false),
            gw::ERR_SSL_VERIFY);
  EXPECT_TRUE(handle_.events().empty());
  EXPECT_TRUE(events_with(gateway, "login plain").empty());
  EXPECT_EQ(client.LoginByServiceDiscovery("127.0.0.1", 0, "u", "p", false), gw::ERR_SSL_INIT);
}

// The password goes out encoded with the key that init_env took from the environment.
TEST_F(LoginTest, TheProbedDiscoveryLoginReachesTheDataServer) {
  TestGateway gateway(tls_gateway({"--server", "disc:tls:discovery-login=d1/tok-2", "--server",
                                   "d1:plain:data-login=tok-2,serve=0/500"}));
  ASSERT_TRUE(gateway.ready());
  gw::KvrGatewayClient client(true);
  EXPECT_EQ(
      client.LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), "u", kTestPassword, false),
      0);
  EXPECT_TRUE(gw::detail::ClientAccess::has_logged_in(client));
  EXPECT_EQ(field(gateway.wait_event("login disc"), "secret"), gw::encode_to_hex(kTestPassword));
}

// A discovery server that accepts and never answers the TLS handshake holds a login only until
// the host ends it: Close and Uninstance end the certificate check within a second, the probe's
// (the login without backups) as much as the connection's (with backups), with the code a Close
// gives a running login.
TEST_F(LoginTest, CloseAndUninstanceEndACertificateCheckThatGetsNoAnswer) {
  ASSERT_EQ(gw::set_int_property_value("connect_wait_time", 30), 0);
  const auto ca = TestIdentity::make_ca("client-test-ca");
  trust(dir_, ca, "ca");
  TestGateway gateway({"--server", "mute:plain:silent"});
  ASSERT_TRUE(gateway.ready());
  const int port = gateway.port("mute");
  const std::string mute = "127.0.0.1:" + std::to_string(port);
  for (const bool backups : {false, true}) {
    for (const bool uninstance : {false, true}) {
      SCOPED_TRACE(std::string(backups ? "with backups" : "probed") +
                   (uninstance ? ", Uninstance" : ", Close"));
      gw::ClientInterface* client =
          gw::ClientFactory::Instance()->CreateClient(true, (dir_.path() / "trusted-ca").c_str());
      ASSERT_NE(client, nullptr);
      auto login = std::async(std::launch::async, [&] {
        return backups ? client->LoginByServiceDiscovery("127.0.0.1", port, "u", "p", false, {mute})
                       : client->LoginByServiceDiscovery("127.0.0.1", port, "u", "p", false);
      });
      ASSERT_FALSE(gateway.wait_event("accept mute").empty());
      std::this_thread::sleep_for(300ms);
      const auto ended = std::chrono::steady_clock::now();
      if (uninstance) {
        gw::ClientFactory::Uninstance();
      } else {
        client->Close();
      }
      ready_or_exit(login, 35s, "the login");
      EXPECT_EQ(login.get(), gw::ERR_CLIENT_QUITTING);
      EXPECT_LT(std::chrono::steady_clock::now() - ended, 1s);
      gw::ClientFactory::Uninstance();
    }
  }
}

// Records like its base, and on which thread each login callback came; OnLoginSuccess on one
// thread may take its time (slow_success).
class LoginThreadHandle : public RecordingHandle {
 public:
  void OnLoginSuccess() override {
    RecordingHandle::OnLoginSuccess();
    note("login-success");
    std::chrono::milliseconds pause{};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (std::this_thread::get_id() == slow_thread_) pause = slow_;
    }
    std::this_thread::sleep_for(pause);
  }
  // Each OnLoginSuccess on the calling thread from now on lasts `pause` (0: returns at once).
  void slow_success(std::chrono::milliseconds pause) {
    std::lock_guard<std::mutex> lock(mutex_);
    slow_thread_ = std::this_thread::get_id();
    slow_ = pause;
  }
  void OnLoginFailed(int code, const std::string& text) override {
    RecordingHandle::OnLoginFailed(code, text);
    note("login-failed:" + std::to_string(code));
  }

  // The login callbacks that came on `thread`, in order.
  std::vector<std::string> on(std::thread::id thread) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> events;
    for (const auto& [id, event] : calls_) {
      if (id == thread) events.push_back(event);
    }
    return events;
  }

 private:
  void note(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.emplace_back(std::this_thread::get_id(), std::move(event));
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<std::thread::id, std::string>> calls_;
  std::thread::id slow_thread_;
  std::chrono::milliseconds slow_{};
};

// How the data server meets the logins after a host's login began: every connection falls
// silent at the third saved frame the replay sends, or closes after it, or only the login's own
// first connection falls silent and the server behaves from the next connection on (the one the
// session's relogin makes as soon as that attempt failed).
enum class ServerAfterLogin { kSilent, kBreaking, kRecovering };

struct LoginVariant {
  const char* name;
  std::function<int(gw::KvrGatewayClient&, const TestGateway&)> login;
  const char* tries;  // the line each try logs ("===  try to X [i/n] ... ==="), if any
  bool backup;
};

const LoginVariant kLoginVariants[] = {
    {"Login",
     [](gw::KvrGatewayClient& client, const TestGateway& gateway) {
       EXPECT_EQ(client.AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
       return client.Login("user", "secret");
     },
     nullptr, false},
    {"LoginByToken",
     [](gw::KvrGatewayClient& client, const TestGateway& gateway) {
       EXPECT_EQ(client.AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
       return client.LoginByToken("user", "tok-5");
     },
     "LoginByToken", false},
    {"LoginByServiceDiscovery",
     [](gw::KvrGatewayClient& client, const TestGateway& gateway) {
       return client.LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), "u", kTestPassword,
                                             false);
     },
     "LoginByServiceDiscovery", false},
    {"LoginByServiceDiscoveryWithABackup",
     [](gw::KvrGatewayClient& client, const TestGateway& gateway) {
       const std::string disc = "127.0.0.1:" + std::to_string(gateway.port("disc"));
       return client.LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), "u", kTestPassword,
                                             false, {disc});
     },
     "LoginByServiceDiscovery", true},
};

class ReloginTakeOverTest
    : public LoginTest,
      public ::testing::WithParamInterface<std::tuple<int, ServerAfterLogin>> {};

// A login whose own attempt fails in its replay: the session's relogin (its heartbeat thread)
// takes the session over at once. The login keeps its tries, never reporting a refusal (-2105)
// because that relogin holds the session: it returns 0 once the session is logged in within them,
// by the relogin or by an attempt of its own; else its own last attempt's failure, as reported on
// its thread.
TEST_P(ReloginTakeOverTest, TheLoginKeepsItsTriesAndReturnsWhatTheSessionCameTo) {
  const LoginVariant& variant = kLoginVariants[std::get<0>(GetParam())];
  const ServerAfterLogin server = std::get<1>(GetParam());
  constexpr int kTries = 3;
  ASSERT_EQ(gw::set_int_property_value("login_try_count", kTries), 0);
  ASSERT_EQ(gw::set_int_property_value("login_discovery_try_count", kTries), 0);
  ASSERT_EQ(gw::set_int_property_value("server_heartbeat_timeout", 2), 0);
  // Only the server's behaviour fails an attempt, also on a busy machine: the connect and the
  // login's reply take what they need.
  ASSERT_EQ(gw::set_int_property_value("connect_wait_time", 10), 0);
  ASSERT_EQ(gw::set_int_property_value("recv_wait_timeout", 10), 0);
  ASSERT_EQ(gw::set_int_property_value("discovery_server_wait_timeout", 10), 0);
  // The silence, not an unanswered subscribe, ends a replay.
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 30), 0);
  ASSERT_EQ(gw::set_int_property_value("subscribe_try_count", 10), 0);
  const std::string sound = "data-login,market=sub:accept/beat:500";
  const std::string silent = "data-login,market=sub:accept/mute-at-sub:3/beat:500";
  const std::string breaking = "data-login,market=sub:accept/close-after-sub:3/beat:500";
  const std::string d1 = server == ServerAfterLogin::kSilent     ? silent
                         : server == ServerAfterLogin::kBreaking ? breaking
                                                                 : silent + ";" + sound;
  TestGateway gateway(
      tls_gateway({"--server", "disc:tls:discovery-login=d1/tok-5", "--server", "d1:plain:" + d1}));
  ASSERT_TRUE(gateway.ready());
  LoginThreadHandle handle;
  gw::KvrGatewayClient client(true);
  client.RegistHandle(&handle);
  constexpr int kSaved = 10;
  for (int i = 0; i < kSaved; ++i) {
    ASSERT_EQ(client.add_subscribe(
                  host_frame(9000000000100 + i, std::to_string(600000 + i) + ".SH").release()),
              0);
  }
  std::thread::id login_thread;
  auto login = std::async(std::launch::async, [&] {
    login_thread = std::this_thread::get_id();
    return variant.login(client, gateway);
  });
  ready_or_exit(login, 90s, "the login");
  const int ret = login.get();
  EXPECT_EQ(handle.count("login-failed:" + std::to_string(gw::ERR_LOCK_FAILED)), 0);
  // On the login's thread, each attempt of its own: logged in, then failed in the replay; the
  // last one logged in for good when the relogin did not.
  const auto own = handle.on(login_thread);
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.front(), "login-success");
  if (server == ServerAfterLogin::kRecovering) {
    EXPECT_EQ(ret, 0);
    // The session is logged in and open for requests, its replay done.
    EXPECT_TRUE(gw::detail::ClientAccess::has_logged_in(client));
    model::SubscribeByID by_id;
    by_id.add_subscribebyiddetails()->set_zarqsecurityid("601000.SH");
    EXPECT_EQ(client.SubscribeByID(model::ADD, &by_id), 0);
    return;
  }
  if (server == ServerAfterLogin::kSilent) EXPECT_EQ(ret, gw::ERR_LINK_INVALID);
  EXPECT_NE(ret, 0);
  EXPECT_NE(ret, gw::ERR_LOCK_FAILED);
  EXPECT_EQ(own.back(), "login-failed:" + std::to_string(ret));
  // Every try was made, the backup's too: each an attempt of the login's own (which logged in
  // before its replay failed) or one left to the relogin that held the session then.
  const int every_try = kTries * (variant.backup ? 2 : 1);
  EXPECT_EQ(std::count(own.begin(), own.end(), "login-success") +
                logged("the session's relogin holds the session: try ["),
            every_try);
  if (variant.tries != nullptr) {
    EXPECT_EQ(logged(std::string("===  try to ") + variant.tries + " ["), every_try);
  }
  if (variant.backup) EXPECT_EQ(logged("start to login by backup discovery server list"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    VariantsAndServers, ReloginTakeOverTest,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kLoginVariants))),
                       ::testing::Values(ServerAfterLogin::kSilent, ServerAfterLogin::kBreaking,
                                         ServerAfterLogin::kRecovering)),
    [](const ::testing::TestParamInfo<std::tuple<int, ServerAfterLogin>>& info) {
      const ServerAfterLogin server = std::get<1>(info.param);
      return std::string(kLoginVariants[std::get<0>(info.param)].name) +
             (server == ServerAfterLogin::kSilent     ? "_Silent"
              : server == ServerAfterLogin::kBreaking ? "_Breaking"
                                                      : "_Recovering");
    });

// Opens once, from any thread; every wait on it is bounded.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Records like its base, and runs the hooks that the test gives it before any login.
class TakeOverHandle : public LoginThreadHandle {
 public:
  TakeOverHandle(std::function<void()> on_success, std::function<void()> on_reconnect)
      : on_success_(std::move(on_success)), on_reconnect_(std::move(on_reconnect)) {}
  void OnLoginSuccess() override {
    LoginThreadHandle::OnLoginSuccess();
    on_success_();
  }
  void OnReconnect() override {
    LoginThreadHandle::OnReconnect();
    on_reconnect_();
  }

 private:
  const std::function<void()> on_success_;
  const std::function<void()> on_reconnect_;
};

// A login as alice with a token the data server never answers, while alice's session runs: its
// first try fails and the session's relogin takes the session over; that relogin holds it, in
// its attempt's OnLoginSuccess, until the login has returned. Every later try of the login is
// left to the relogin, unreported, and the login returns its own try's failure. So too when
// an earlier heartbeat thread's relogin (closed from its own OnReconnect, and a login since)
// ends while the later one holds the session: that end leaves the later relogin's mark alone.
TEST_F(LoginTest, TriesLeftToTheReloginAreNeitherReportedNorTheLoginsAnswer) {
  ASSERT_EQ(gw::set_int_property_value("login_try_count", 3), 0);
  const char* const kServed = "deaf-to=tok-b/close,serve=0/500";
  struct Row {
    const char* name;
    bool earlier_relogin;
  };
  const Row rows[] = {{"the relogin holds the session", false},
                      {"an earlier relogin ends meanwhile", true}};
  std::vector<std::string> options;
  for (const Row& row : rows) {
    options.push_back("--server");
    options.push_back(std::string(row.earlier_relogin ? "r1" : "r0") + ":plain:" +
                      (row.earlier_relogin ? std::string("data-login,serve=300/100,close;") : "") +
                      kServed);
  }
  TestGateway gateway(options);
  ASSERT_TRUE(gateway.ready());

  const auto run_row = [&](const Row& row) {
    const std::string server = row.earlier_relogin ? "r1" : "r0";
    std::atomic<gw::KvrGatewayClient*> target{nullptr};
    std::atomic<bool> armed{false};
    std::atomic<bool> reconnected{false};
    Gate closed;
    Gate holding;
    Gate earlier_ended;
    Gate returned;
    std::thread::id login_thread;
    // In the relogin's attempt once the login began: it holds the session until the login has
    // returned, once the earlier relogin let go of its callback.
    const auto on_success = [&] {
      if (!armed.exchange(false)) return;
      holding.open();
      if (row.earlier_relogin) earlier_ended.wait(10s);
      returned.wait(10s);
    };
    // The earlier relogin, on the first heartbeat thread: closes the client and stays in its
    // callback until the later relogin holds the session.
    const auto on_reconnect = [&] {
      if (!row.earlier_relogin || reconnected.exchange(true)) return;
      target.load()->Close();
      closed.open();
      holding.wait(20s);
      earlier_ended.open();
    };
    TakeOverHandle handle(on_success, on_reconnect);
    gw::KvrGatewayClient client;
    target = &client;
    client.RegistHandle(&handle);
    EXPECT_EQ(client.AddServerInfo("127.0.0.1", gateway.port(server)), 0);
    EXPECT_EQ(client.LoginByToken("alice", "tok-a"), 0);
    if (row.earlier_relogin) {
      EXPECT_TRUE(closed.wait(20s));
      EXPECT_EQ(client.LoginByToken("alice", "tok-a"), 0);
    }
    armed = true;
    auto login = std::async(std::launch::async, [&] {
      login_thread = std::this_thread::get_id();
      const int ret = client.LoginByToken("alice", "tok-b");
      returned.open();
      return ret;
    });
    ready_or_exit(login, 30s, "the login");
    const int ret = login.get();
    EXPECT_TRUE(holding.wait(1s)) << "the relogin never held the session";
    EXPECT_NE(ret, 0);
    EXPECT_NE(ret, gw::ERR_LOCK_FAILED);
    // Only its own first try was an attempt of the login's.
    EXPECT_EQ(handle.on(login_thread),
              (std::vector<std::string>{"login-failed:" + std::to_string(ret)}));
    EXPECT_TRUE(handle.wait_event("reconnect", row.earlier_relogin ? 2 : 1));
  };
  std::vector<std::future<void>> running;
  for (const Row& row : rows) {
    running.push_back(std::async(std::launch::async, [&, row] {
      SCOPED_TRACE(row.name);
      run_row(row);
    }));
  }
  for (auto& row : running) ready_or_exit(row, 60s, "a row");
}

// A host's logins on one client, one after another, and the breaks of the connection the client
// keeps, which its relogin mends. A login returns 0 only when the session is logged in as it asks
// (the same account with the same secret, straight to the data servers or through a discovery
// server it names, whatever name it gives that server), by an attempt of its own or by the
// relogin, and otherwise its own last failure. The relogin logs in again as the login that last
// succeeded, and a failed login changes none of that: the connection kept open never carries its
// secret, and the discovery servers it named see no other account.
struct LoginStep {
  // How the host logs in: "login", "token", "discovery" (through disc, itself the backup),
  // "localhost" (disc so named, as main and backup), "elsewhere" (a discovery server nobody
  // listens on, itself the backup), "disc2" (a second discovery server, itself the backup),
  // "disc+disc2" (disc, with disc2 the backup) or "disc+elsewhere" (disc, with the server nobody
  // listens on the backup).
  // Null: no login, a break of the connection the client keeps (the data server's script ends it)
  // and the relogin that follows it.
  // Or no login at all: "add-d2" (the second data server joins the host's list), "close" (the
  // host closes the client, which forgets whom it was logged in as), "quiet" (a lost
  // connection with nothing to log in as: four seconds without a login at the data server, and
  // OnNoConnections once for it).
  const char* how;
  const char* user;  // for a break: whom the relogin's first login to the data server is for
  const char* secret;
  bool succeeds;
  // Whom the connection the client keeps open is logged in as afterwards (null: not looked at).
  const char* open_as;
  // How long each OnLoginSuccess of the login's own lasts.
  std::chrono::milliseconds slow_success{};
};

struct LoginAgainCase {
  const char* name;
  std::vector<LoginStep> steps;
  // The data server's scripts, one for each connection in turn, the last for all later ones.
  const char* data;
  int tries = 3;            // login_try_count: the data logins', and the relogin's token attempts
  int discovery_tries = 3;  // login_discovery_try_count
  const char* disc = "discovery-login=d1/tok-d";  // disc's scripts
  int saved = 0;  // subscriptions saved before the first login, which every login replays
};

// The code with which the test gateway's discovery server refuses a password.
constexpr int kCredentialsRefused = 401;

constexpr const char* kSilentThenServed =
    "data-login,serve=0/500;read-login,silent;data-login,serve=0/500";

const LoginAgainCase kLoginAgainCases[] = {
    // Only the second login's own connection falls silent, or is closed: the relogin restores
    // alice as that login asks.
    {"SameAccountOwnConnectionSilent",
     {{"login", "alice", "pw-a", true, nullptr}, {"login", "alice", "pw-a", true, "alice"}},
     kSilentThenServed},
    {"SameTokenOwnConnectionClosed",
     {{"token", "alice", "tok-a", true, nullptr}, {"token", "alice", "tok-a", true, "alice"}},
     "data-login,serve=0/500;read-login,close;data-login,serve=0/500"},
    {"SameDiscoveryOwnConnectionSilent",
     {{"discovery", "alice", kTestPassword, true, nullptr},
      {"discovery", "alice", kTestPassword, true, "alice"}},
     kSilentThenServed},
    // The same discovery server named "localhost": its later connections stay silent for the
    // login's own attempts, so only the relogin's restoring counts.
    {"SameDiscoveryServerByAnotherName",
     {{"discovery", "alice", kTestPassword, true, nullptr},
      {"localhost", "alice", kTestPassword, true, "alice"}},
     "data-login,serve=0/500;read-login,silent;data-login,serve=0/500;read-login,silent"},
    // The server never answers what the login asks for; the relogin restores alice.
    {"AnotherAccountSilent",
     {{"login", "alice", "pw-a", true, nullptr}, {"login", "bob", "pw-a", false, "alice"}},
     "deaf-to=bob,serve=0/500"},
    {"AnotherAccountClosed",
     {{"login", "alice", "pw-a", true, nullptr}, {"login", "bob", "pw-a", false, "alice"}},
     "deaf-to=bob/close,serve=0/500"},
    {"AnotherAccountByTokenSilent",
     {{"token", "alice", "tok-a", true, nullptr}, {"token", "bob", "tok-a", false, "alice"}},
     "deaf-to=bob,serve=0/500"},
    {"RenewedTokenSilent",
     {{"token", "alice", "tok-a", true, nullptr}, {"token", "alice", "tok-a2", false, "alice"}},
     "deaf-to=tok-a2,serve=0/500"},
    {"RenewedTokenClosed",
     {{"token", "alice", "tok-a", true, nullptr}, {"token", "alice", "tok-a2", false, "alice"}},
     "deaf-to=tok-a2/close,serve=0/500"},
    {"AnotherAccountThroughDiscoveryClosed",
     {{"discovery", "alice", kTestPassword, true, nullptr},
      {"discovery", "bob", kTestPassword, false, "alice"}},
     "deaf-to=bob/close,serve=0/500"},
    // A discovery server that is not there, while alice's connection breaks during the login: the
    // relogin restores it with the token and servers a failed discovery login left alone.
    {"AnotherDiscoveryServerWhileTheRunningConnectionBreaks",
     {{"discovery", "alice", kTestPassword, true, nullptr},
      {"elsewhere", "alice", kTestPassword, false, "alice"}},
     "data-login,serve=2500/500;data-login,serve=0/500",
     1,
     4},
    // After a discovery session, a login as bob straight to the data server: the relogin after a
    // break restores bob, and a later login as bob that the server never answers fails.
    {"AnotherAccountStraightAfterDiscovery",
     {{"discovery", "alice", kTestPassword, true, "alice"},
      {"login", "bob", "pw-b", true, "bob"},
      {nullptr, "bob", nullptr, true, "bob"},
      {"login", "bob", "pw-b", false, nullptr}},
     "data-login,serve=0/500;data-login,serve=8000/500;data-login,serve=0/500;"
     "deaf-to=bob,serve=0/500"},
    // A failed discovery login, then a login as carol: the relogin after a break restores carol,
    // and a later login as carol that the server never answers fails.
    {"AnotherAccountAfterAFailedDiscovery",
     {{"login", "alice", "pw-a", true, "alice"},
      {"elsewhere", "bob", kTestPassword, false, "alice"},
      {"login", "carol", "pw-c", true, "carol"},
      {nullptr, "carol", nullptr, true, "carol"},
      {"login", "carol", "pw-c", false, nullptr}},
     "data-login,serve=0/500;data-login,serve=8000/500;data-login,serve=0/500;"
     "deaf-to=carol,serve=0/500"},
    // A discovery login refused at another discovery server: once alice's data server breaks
    // and refuses her token, and her discovery server is gone, the relogin tries only the
    // discovery servers of alice's own login, never those the refused login named.
    {"AFailedDiscoveryLoginsServersSeeNoOtherAccount",
     {{"discovery", "alice", kTestPassword, true, "alice"},
      {"disc2", "bob", "wrong", false, nullptr},
      {nullptr, "alice", nullptr, true, nullptr}},
     "data-login,serve=8000/500;login-refuse=401/expired",
     3,
     3,
     "discovery-login=d1/tok-d;close"},
    // A login as bob whose data server closes the connection as soon as it answered the login,
    // so that the replay of the saved subscriptions fails on the login's one try: the login fails,
    // and the relogin restores alice, whose login is the last that succeeded.
    {"AnotherAccountWhoseReplayFails",
     {{"login", "alice", "pw-a", true, "alice"}, {"login", "bob", "pw-b", false, "alice"}},
     "data-login,market=sub:accept/for:1500,serve=0/500;data-login,close;"
     "data-login,market=sub:accept/for:1500,serve=0/500",
     1,
     3,
     "discovery-login=d1/tok-d",
     2},
    // The data server closes a login's connection while its OnLoginSuccess still runs, before the
    // login opened it for requests: the login fails, as the first of the session (straight or
    // through a discovery server) or as another account after alice. With nothing to log in as,
    // no relogin runs: the host hears of the lost connection once, and its next login is its
    // own; after alice, the relogin restores her.
    {"FirstLoginClosedDuringItsSuccessCallback",
     {{"login", "alice", "pw-a", false, nullptr, 600ms},
      {"quiet", nullptr, nullptr, true, nullptr},
      {"login", "alice", "pw-a", true, "alice"}},
     "data-login,sleep=200,close;data-login,serve=0/500",
     1},
    {"FirstDiscoveryLoginClosedDuringItsSuccessCallback",
     {{"discovery", "alice", kTestPassword, false, nullptr, 600ms},
      {"quiet", nullptr, nullptr, true, nullptr},
      {"discovery", "alice", kTestPassword, true, "alice"}},
     "data-login,sleep=200,close;data-login,sleep=200,close;data-login,serve=0/500",
     1,
     1},
    {"AnotherAccountClosedDuringItsSuccessCallback",
     {{"login", "alice", "pw-a", true, "alice"}, {"login", "bob", "pw-b", false, "alice", 600ms}},
     "data-login,serve=0/500;data-login,sleep=200,close;data-login,serve=0/500",
     1},
    {"AnotherAccountThroughDiscoveryClosedDuringItsSuccessCallback",
     {{"login", "alice", "pw-a", true, "alice"},
      {"discovery", "bob", kTestPassword, false, "alice", 600ms}},
     "data-login,serve=0/500;data-login,sleep=200,close;data-login,sleep=200,close;"
     "data-login,serve=0/500",
     1,
     1},
    // The first login's replay fails (the server closes as soon as it answered the login): no
    // relogin runs with nothing to log in as, and the host's next login is never refused for one.
    {"FirstLoginWhoseReplayFailsThenTheHostLogsIn",
     {{"login", "alice", "pw-a", false, nullptr},
      {"quiet", nullptr, nullptr, true, nullptr},
      {"login", "alice", "pw-a", true, "alice"}},
     "data-login,close;data-login,market=sub:accept/for:1500,serve=0/500",
     1,
     3,
     "discovery-login=d1/tok-d",
     5},
    // After a Close, bob's discovery login whose first data connection closes as soon as it
    // answered, failing the replay: with nothing to log in as, no relogin takes the session over,
    // and the login's attempt through its backup logs bob in.
    {"AnotherAccountThroughItsBackupAfterAClose",
     {{"login", "alice", "pw-a", true, "alice"},
      {"close", nullptr, nullptr, true, nullptr},
      {"discovery", "bob", kTestPassword, true, "bob"}},
     "data-login,market=sub:accept/for:1500,serve=0/500;data-login,close;"
     "data-login,market=sub:accept/for:1500,serve=0/500",
     1,
     1,
     "discovery-login=d1/tok-d",
     2},
    // The connection breaks just after the login opened it: the login succeeded, and the relogin
    // restores it.
    {"FirstLoginBrokenJustAfterItOpened",
     {{"login", "alice", "pw-a", true, nullptr}, {nullptr, "alice", nullptr, true, "alice"}},
     "data-login,serve=300/100;data-login,serve=0/500"},
    // Alice straight to d1, then d2 joins the host's servers, and alice's next login's own
    // connection stays silent: the relogin restores alice on d1 alone, not on the servers this
    // login would go to: it fails.
    {"SameAccountRestoredWithOtherDataServers",
     {{"login", "alice", "pw-a", true, "alice"},
      {"add-d2", nullptr, nullptr, true, nullptr},
      {"login", "alice", "pw-a", false, "alice"}},
     "data-login,serve=0/500;read-login,silent;data-login,serve=0/500",
     2},
    // Alice through disc with disc2 the backup, then through disc with a backup nobody listens on,
    // whose own data connection stays silent: the relogin restores alice, but with the discovery
    // servers of her first login, not those this login would register: it fails.
    {"SameAccountRestoredWithOtherDiscoveryServers",
     {{"disc+disc2", "alice", kTestPassword, true, "alice"},
      {"disc+elsewhere", "alice", kTestPassword, false, "alice"}},
     "data-login,serve=0/500;read-login,silent;data-login,serve=0/500",
     3,
     1},
};

void PrintTo(const LoginAgainCase& c, std::ostream* os) { *os << c.name; }

class LoginAgainTest : public LoginTest, public ::testing::WithParamInterface<LoginAgainCase> {
 protected:
  // The login event of the data connection the client keeps: the last one the data server saw,
  // once heartbeats go on on it. Empty when there is none within 20 s.
  static std::string open_login(const TestGateway& gateway) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto logins = events_with(gateway, "login d1");
      if (!logins.empty()) {
        const std::string port = peer_port(logins.back());
        // The login's frame and two heartbeats, and the connection still up.
        if (count_events(gateway, "request d1 " + port) >= 3 &&
            count_events(gateway, "closed d1 " + port) == 0) {
          return logins.back();
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  // Waits up to 30 s until `done` holds.
  template <typename Done>
  static bool wait_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
};

TEST_P(LoginAgainTest, ReturnsZeroOnlyWhenTheSessionIsLoggedInAsItAsks) {
  const LoginAgainCase& c = GetParam();
  ASSERT_EQ(gw::set_int_property_value("login_try_count", c.tries), 0);
  ASSERT_EQ(gw::set_int_property_value("login_discovery_try_count", c.discovery_tries), 0);
  const int elsewhere = unused_loopback_port();
  TestGateway gateway(tls_gateway({"--server", std::string("disc:tls:") + c.disc, "--server",
                                   "disc2:tls:discovery-login=d2/tok-2", "--server",
                                   std::string("d1:plain:") + c.data, "--server",
                                   "d2:plain:data-login,serve=0/500"}));
  ASSERT_TRUE(gateway.ready());
  LoginThreadHandle handle;
  gw::KvrGatewayClient client(true);
  client.RegistHandle(&handle);
  ASSERT_EQ(client.AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  for (int i = 0; i < c.saved; ++i) {
    ASSERT_EQ(client.add_subscribe(
                  host_frame(9000000000200 + i, std::to_string(600100 + i) + ".SH").release()),
              0);
  }

  const auto through = [&](const std::string& host, int port, const LoginStep& step) {
    return client.LoginByServiceDiscovery(host, port, step.user, step.secret, false,
                                          {host + ":" + std::to_string(port)});
  };
  const auto log_in = [&](const LoginStep& step) {
    const std::string how(step.how);
    if (how == "login") return client.Login(step.user, step.secret);
    if (how == "token") return client.LoginByToken(step.user, step.secret);
    if (how == "localhost") return through("localhost", gateway.port("disc"), step);
    if (how == "elsewhere") return through("127.0.0.1", elsewhere, step);
    if (how == "disc+disc2" || how == "disc+elsewhere") {
      const int backup = how == "disc+disc2" ? gateway.port("disc2") : elsewhere;
      return client.LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), step.user,
                                            step.secret, false,
                                            {"127.0.0.1:" + std::to_string(backup)});
    }
    return through("127.0.0.1", gateway.port(how == "disc2" ? "disc2" : "disc"), step);
  };
  int quiet = 0;  // OnNoConnections that the quiet steps expect
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const LoginStep& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const size_t logins = events_with(gateway, "login d1").size();
    if (step.how != nullptr && std::string(step.how) == "add-d2") {
      ASSERT_EQ(client.AddServerInfo("127.0.0.1", gateway.port("d2")), 0);
    } else if (step.how != nullptr && std::string(step.how) == "close") {
      client.Close();
    } else if (step.how != nullptr && std::string(step.how) == "quiet") {
      ++quiet;
      std::this_thread::sleep_for(4s);
      EXPECT_EQ(events_with(gateway, "login d1").size(), logins) << "a relogin with no account";
      EXPECT_EQ(handle.count("no-connections"), quiet);
    } else if (step.how == nullptr) {
      const auto relogged = [&] {
        return handle.count("reconnect") + handle.count("no-connections");
      };
      const int before = relogged();
      ASSERT_TRUE(wait_until([&] { return events_with(gateway, "login d1").size() > logins; }))
          << "no relogin after the break";
      const std::string relogin = events_with(gateway, "login d1")[logins];
      EXPECT_EQ(field(relogin, "user"), step.user) << relogin;
      ASSERT_TRUE(wait_until([&] { return relogged() > before; })) << "the relogin never ended";
    } else {
      std::thread::id login_thread;
      auto login = std::async(std::launch::async, [&] {
        login_thread = std::this_thread::get_id();
        handle.slow_success(step.slow_success);
        return log_in(step);
      });
      ready_or_exit(login, 90s, "the login");
      const int ret = login.get();
      if (step.succeeds) {
        EXPECT_EQ(ret, 0);
      } else {
        EXPECT_NE(ret, 0);
        // Its own last failure, as reported on its thread (a refusal with the server's code).
        const auto own = handle.on(login_thread);
        ASSERT_FALSE(own.empty());
        EXPECT_EQ(own.back(),
                  "login-failed:" +
                      std::to_string(ret == gw::ERR_LOGIN_REFUSED ? kCredentialsRefused : ret));
      }
    }
    if (step.open_as != nullptr) {
      const std::string open = open_login(gateway);
      ASSERT_FALSE(open.empty()) << "no data connection stays open";
      EXPECT_EQ(field(open, "user"), step.open_as) << open;
      // Never with the secret of a login of that account that failed.
      if (step.how != nullptr && !step.succeeds && field(open, "user") == step.user) {
        EXPECT_NE(field(open, "secret"), step.secret) << open;
      }
    }
  }
  // The second discovery server, and the data server it hands out, see only the account of the
  // login that named them.
  for (const char* server : {"login disc2", "login d2"}) {
    for (const auto& event : events_with(gateway, server)) EXPECT_EQ(field(event, "user"), "bob");
  }
  if (c.steps.back().open_as != nullptr) EXPECT_EQ(handle.count("no-connections"), quiet);
}

INSTANTIATE_TEST_SUITE_P(AsksAndServers, LoginAgainTest, ::testing::ValuesIn(kLoginAgainCases),
                         [](const ::testing::TestParamInfo<LoginAgainCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(LoginTest, NoAttemptIsNoSuccess) {
  auto gateway = start_data_server(data_script(""));
  ASSERT_EQ(gw::set_int_property_value("login_try_count", 0), 0);
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  EXPECT_EQ(login(client, *gateway), gw::ERR_ALL_SERVERS_LOGIN_FAILED);
  EXPECT_EQ(client.LoginByToken("u", "t"), gw::ERR_ALL_SERVERS_LOGIN_FAILED);
  EXPECT_FALSE(gw::detail::ClientAccess::has_logged_in(client));
  EXPECT_TRUE(events_with(*gateway, "login d1").empty());
}

}  // namespace
}  // namespace kvr_test
