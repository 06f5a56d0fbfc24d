// Keeping a session alive over loopback: heartbeats, silence and breaks leading to relogins,
// the discovery fallback, and closing without leaving a thread or a descriptor behind.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "MessageHeader.pb.h"
#include "kvr_gateway/error_code.h"
#include "session/session_test_support.h"
#include "support/frame_hex.h"

namespace {

using namespace kvr_test;

int64_t number(const std::string& event, const std::string& key) {
  return std::stoll(field(event, key));
}

// The next frame of `type` the gateway reports from server `server`.
std::string next_request(TestGateway& gateway, const std::string& server, int type) {
  for (int i = 0; i < 50; ++i) {
    const std::string event = gateway.wait_event("request " + server);
    if (event.empty() || field(event, "type") == std::to_string(type)) return event;
  }
  return std::string();
}

TEST_F(SessionTest, HeartbeatsLeaveAtTheSetInterval) {
  TestGateway gateway({"--server", "d1:plain:data-login,serve"});
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  ASSERT_EQ(session->LoginByToken("u", "tok"), 0);
  const std::string login = gateway.wait_event("login d1");

  // heartbeat_sleep_time 1: a heartbeat leaves once the whole seconds since the last one
  // exceed 1, so between 1 and 2 seconds apart.
  int64_t last_time = 0;
  int64_t last_interaction = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string heartbeat = next_request(gateway, "d1", 1);
    ASSERT_FALSE(heartbeat.empty()) << i;
    EXPECT_EQ(field(heartbeat, "class"), "1001");
    EXPECT_EQ(field(heartbeat, "app"), "101");
    EXPECT_EQ(number(heartbeat, "interaction"), number(heartbeat, "time"));
    EXPECT_EQ(number(heartbeat, "id"), number(heartbeat, "time"));
    EXPECT_EQ(field(heartbeat, "trace"), "d1-" + peer_port(login));
    if (i > 0) {
      EXPECT_GT(number(heartbeat, "time") - last_time, 1000) << heartbeat;
      EXPECT_LT(number(heartbeat, "time") - last_time, 2300) << heartbeat;
      EXPECT_GT(number(heartbeat, "interaction"), last_interaction);
    }
    last_time = number(heartbeat, "time");
    last_interaction = number(heartbeat, "interaction");
  }
  // The heartbeat responses came back through the receive thread to the owner.
  const auto types = owner_.types();
  EXPECT_GE(std::count(types.begin(), types.end(), 2), 2);
  EXPECT_EQ(handle_.count("reconnect"), 0);
  // The line follows the send, so it may come just after the gateway saw the third heartbeat.
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (logged("send heartbeat msg success!") < 3 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(logged("send heartbeat msg success!"), 3);
}

TEST_F(SessionTest, ServerHeartbeatsKeepASilentSessionAlive) {
  // The server answers no heartbeat but sends one of its own every 500 ms.
  TestGateway gateway({"--server", "d1:plain:data-login,serve=5000/500,silent"});
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  ASSERT_EQ(session->LoginByToken("u", "tok"), 0);
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(logged("server heartbeat timeout!!!"), 0);
  const auto types = owner_.types();
  EXPECT_GE(std::count(types.begin(), types.end(), -1), 5);  // header-only frames
  EXPECT_EQ(handle_.count("success"), 1);
}

TEST_F(SessionTest, SilentServerLeadsToReloginAndReconnect) {
  TestGateway gateway({"--server", "d1:plain:data-login,serve=1000,silent;data-login,serve"});
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  ASSERT_EQ(session->LoginByToken("u", "tok-5"), 0);

  ASSERT_TRUE(handle_.wait_for("reconnect"));
  EXPECT_EQ(logged("server heartbeat timeout!!! try to close stream!!! last server heartbeat "
                   "time["),
            1);
  gateway.wait_event("login d1");
  const std::string relogin = gateway.wait_event("login d1");
  EXPECT_EQ(field(relogin, "cred"), "uwt");
  EXPECT_EQ(field(relogin, "secret"), "tok-5");
  EXPECT_EQ(handle_.count("success"), 2);
  EXPECT_EQ(handle_.count("failed"), 0);
  EXPECT_EQ(handle_.count("no-connections"), 0);
  EXPECT_EQ(owner_.redo_count, 2);
  // The new stream is served: heartbeats flow again on the second connection.
  EXPECT_FALSE(next_request(gateway, "d1", 1).empty());
}

struct BrokenFrameCase {
  const char* name;
  long long length;
};

class BrokenFrameTest : public SessionTest,
                        public ::testing::WithParamInterface<BrokenFrameCase> {};

TEST_P(BrokenFrameTest, LengthOutOfBoundsRelogs) {
  const auto& c = GetParam();
  TestGateway gateway({"--server", "d1:plain:data-login,sleep=300,send-length=" +
                                       std::to_string(c.length) + ",silent;data-login,serve"});
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  // The frame comes soon after the login's answer: on a very busy machine the receive thread may
  // refuse it, and put the link down, before the login opened it. The login has failed then, and
  // with no login that succeeded there is nothing to log in again as.
  const int ret = session->LoginByToken("u", "tok");
  ASSERT_TRUE(ret == 0 || ret == gw::ERR_LINK_INVALID) << ret;
  ASSERT_TRUE(handle_.wait_for(ret == 0 ? "reconnect" : "no-connections"));
  EXPECT_EQ(logged("invalid len size[" + std::to_string(c.length) + "] > max[33554432]!!!!!"), 1);
  // The frame was refused on its length alone: nothing of it reached the owner.
  for (int type : owner_.types()) EXPECT_NE(type, -2);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BrokenFrameTest,
                         ::testing::Values(BrokenFrameCase{"too_short", 23},
                                           BrokenFrameCase{"too_long", 33554433}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bytes of one whole frame carrying a pushed record, written as hex.
std::string push_frame_hex() {
  gw::VantrelMessage message(true);
  auto* header = new com::zarq::kvr::vantrel::model::MessageHeader();
  header->set_apptype(101);
  auto* body = new com::zarq::kvr::vantrel::model::MessageBody();
  body->set_type(com::zarq::kvr::vantrel::model::PUSH_MARKET_DATA);
  body->mutable_pushmarketdata()->set_marketdatatype(com::zarq::kvr::vantrel::model::MD_TICK);
  message.set_message_header(header);
  message.set_message_body(body);
  return frame_hex(message);
}

// A body that does not follow its prefix in time leaves the stream in mid-frame: the session
// drops that stream and logs in again. What comes later is never read as a frame of its own,
// even when it would parse as one.
TEST_F(SessionTest, ABodyLateAfterItsPrefixDropsTheStream) {
  ASSERT_EQ(gw::set_int_property_value("recv_wait_timeout", 1), 0);
  ASSERT_EQ(gw::set_int_property_value("server_heartbeat_timeout", 30), 0);
  const std::string late = push_frame_hex();
  TestGateway gateway(
      {"--server", "d1:plain:data-login,send-length=" + std::to_string(late.size() / 2 + 8) +
                       ",sleep=1500,send-hex=" + late + ",serve;data-login,serve"});
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  ASSERT_EQ(session->LoginByToken("u", "tok"), 0);

  ASSERT_TRUE(handle_.wait_for("reconnect", 1, 8s));
  const auto types = owner_.types();
  EXPECT_EQ(std::count(types.begin(), types.end(),
                       static_cast<int>(com::zarq::kvr::vantrel::model::PUSH_MARKET_DATA)),
            0);
  EXPECT_EQ(handle_.count("success"), 2);
}

// The server closes a login's connection while its OnLoginSuccess still runs, before the login
// opened it: the login fails, and the session runs as before it. Before any login succeeded there
// is nothing to log in as: no relogin runs, the host hears of the lost connection once, and its
// next login is its own. After alice's login, the relogin restores alice.
TEST_F(SessionTest, AConnectionLostBeforeTheLoginOpenedItFailsTheLogin) {
  TestGateway gateway({"--server",
                       "d1:plain:data-login,sleep=200,close;data-login,serve;"
                       "data-login,sleep=200,close;data-login,serve"});
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  std::atomic<bool> slow{true};
  handle_.on_login_success = [&] {
    if (slow.load()) std::this_thread::sleep_for(600ms);
  };
  EXPECT_EQ(session->LoginByToken("alice", "tok-a"), gw::ERR_LINK_INVALID);
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(count_events(gateway, "login d1"), 1);
  EXPECT_EQ(handle_.count("no-connections"), 1);
  EXPECT_EQ(handle_.count("reconnect"), 0);

  slow = false;
  ASSERT_EQ(session->LoginByToken("alice", "tok-a"), 0);
  slow = true;
  EXPECT_EQ(session->LoginByToken("bob", "tok-b"), gw::ERR_LINK_INVALID);
  slow = false;
  ASSERT_TRUE(handle_.wait_for("reconnect"));
  ASSERT_EQ(wait_events(gateway, "login d1", 4), 4u);
  const auto logins = events_with(gateway, "login d1");
  EXPECT_EQ(field(logins[3], "user"), "alice");
  EXPECT_EQ(field(logins[3], "secret"), "tok-a");
  EXPECT_EQ(handle_.count("no-connections"), 1);
}

// Holds the thread it interrupts until the test releases it, 10 s at most: a descheduled thread.
std::atomic<bool> g_held{false};
std::atomic<bool> g_released{false};

void hold_until_released(int) {
  g_held.store(true);
  for (int i = 0; i < 1000 && !g_released.load(); ++i) {
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// Whether thread `tid` of this process sleeps in a futex wait (a condition's, or a lock's).
bool waits_in_futex(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(task + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'S') {
    return false;
  }
  std::ifstream call(task + "/syscall");
  long number = -1;
  call >> number;
  return number == SYS_futex;
}

// Alice's connection breaks and the relogin's first attempt fails. The heartbeat thread is held
// in the pause before the next attempt (as a descheduled thread would be) while the host logs in
// as bob: the relogin's next attempt finds a login that opened a connection since its sequence
// began, and ends there, with no login as alice: the session runs as bob, on bob's connection.
TEST_F(SessionTest, ALoginThatSucceedsWhileTheReloginPausesIsWhatTheSessionRunsAs) {
  TestGateway gateway(
      {"--server", "d1:plain:data-login,serve=500,close;read-login,close;data-login,serve"});
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  std::atomic<pid_t> heartbeat{0};
  handle_.on_login_failed = [&] { heartbeat = static_cast<pid_t>(syscall(SYS_gettid)); };
  struct sigaction hold {};
  hold.sa_handler = hold_until_released;
  sigemptyset(&hold.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR2, &hold, &before), 0);
  // Whatever happens, the thread goes on before the session ends.
  const std::unique_ptr<void, std::function<void(void*)>> release(&g_released, [&](void*) {
    g_released = true;
    sigaction(SIGUSR2, &before, nullptr);
  });
  ASSERT_EQ(session->LoginByToken("alice", "tok-a"), 0);

  // The relogin's first attempt failed, on the heartbeat thread, and its run is over once
  // another could begin: the thread is then in the pause before the next attempt, which waits on
  // a condition holding no lock.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (heartbeat.load() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(heartbeat.load(), 0);
  int probe = gw::ERR_LOCK_FAILED;
  while (probe == gw::ERR_LOCK_FAILED && std::chrono::steady_clock::now() < end) {
    probe = session->GetServerInfoFromServiceDiscovery("", 1, "probe", "probe", false);
  }
  ASSERT_NE(probe, gw::ERR_LOCK_FAILED);
  while (!waits_in_futex(heartbeat) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(waits_in_futex(heartbeat));
  ASSERT_EQ(syscall(SYS_tgkill, getpid(), heartbeat.load(), SIGUSR2), 0);
  while (!g_held && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(g_held);

  ASSERT_EQ(session->LoginByToken("bob", "tok-b"), 0);
  // The gateway writes its event before it answers; this process may read it later.
  std::string bob;
  for (const auto waited = std::chrono::steady_clock::now() + 10s;
       bob.empty() && std::chrono::steady_clock::now() < waited;
       std::this_thread::sleep_for(10ms)) {
    for (const auto& login : events_with(gateway, "login d1")) {
      if (field(login, "user") == "bob") bob = login;
    }
  }
  ASSERT_FALSE(bob.empty());
  g_released = true;
  // Until the heartbeat thread goes on with bob's connection, or logs in as alice on another.
  const auto after_bob = [&] {
    const auto logins = events_with(gateway, "login d1");
    return std::vector<std::string>(std::find(logins.begin(), logins.end(), bob) + 1, logins.end());
  };
  const std::string bob_heartbeat = "request d1 " + peer_port(bob) + " type=1 ";
  const auto settled = std::chrono::steady_clock::now() + 10s;
  while (count_events(gateway, bob_heartbeat) == 0 && after_bob().empty() &&
         std::chrono::steady_clock::now() < settled) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(after_bob(), std::vector<std::string>{});
  EXPECT_GE(count_events(gateway, bob_heartbeat), 1);
  EXPECT_EQ(count_events(gateway, "closed d1 " + peer_port(bob)), 0);
  EXPECT_EQ(handle_.count("reconnect") + handle_.count("no-connections"), 0);
}

TEST_F(SessionTest, ServerGoneForGoodLeadsToNoConnections) {
  auto gateway = std::make_unique<TestGateway>(
      std::vector<std::string>{"--server", "d1:plain:data-login,serve"});
  ASSERT_TRUE(gateway->ready());
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  ASSERT_EQ(session->LoginByToken("u", "tok"), 0);
  gateway->stop();

  ASSERT_TRUE(handle_.wait_for("no-connections"));
  // login_try_count 2: two token logins, each reported, then the end of the relogin.
  const auto calls = handle_.calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[1].kind, "failed");
  EXPECT_EQ(calls[2].kind, "failed");
  EXPECT_EQ(calls[2].code, gw::ERR_ALL_SERVERS_LOGIN_FAILED);  // nobody listens any more
  EXPECT_EQ(calls[3].kind, "no-connections");
  EXPECT_EQ(handle_.count("reconnect"), 0);
}

// The relogin that could not restore a lost stream reported its loss: the host's Clear inside
// that report leaves nothing to log in as, and the loss is not reported a second time.
TEST_F(SessionTest, AReloginsReportIsTheLostStreamsOnlyOne) {
  auto gateway = std::make_unique<TestGateway>(
      std::vector<std::string>{"--server", "d1:plain:data-login,serve"});
  ASSERT_TRUE(gateway->ready());
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  handle_.on_no_connections = [&] { session->Clear(); };
  ASSERT_EQ(session->LoginByToken("u", "tok"), 0);
  gateway->stop();

  ASSERT_TRUE(handle_.wait_for("no-connections"));
  // The heartbeat thread looks at the stream every 100 ms, and after the relogin's pause.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(handle_.count("no-connections"), 1);
  EXPECT_EQ(handle_.count("reconnect"), 0);
}

TEST_F(SessionTest, ServerRestartedOnItsPortIsRejoined) {
  ASSERT_EQ(gw::set_int_property_value("login_try_count", 5), 0);
  auto gateway = std::make_unique<TestGateway>(
      std::vector<std::string>{"--server", "d1:plain:data-login,serve"});
  ASSERT_TRUE(gateway->ready());
  const int port = gateway->port("d1");
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", port), 0);
  ASSERT_EQ(session->LoginByToken("u", "tok"), 0);

  gateway->stop();
  ASSERT_TRUE(handle_.wait_for("failed"));  // the first relogin attempt finds nobody
  gateway = std::make_unique<TestGateway>(std::vector<std::string>{
      "--server", "d1@" + std::to_string(port) + ":plain:data-login,serve"});
  ASSERT_TRUE(gateway->ready());
  ASSERT_EQ(gateway->port("d1"), port);

  ASSERT_TRUE(handle_.wait_for("reconnect"));
  EXPECT_EQ(handle_.count("no-connections"), 0);
  EXPECT_EQ(field(gateway->wait_event("login d1"), "secret"), "tok");
  EXPECT_FALSE(next_request(*gateway, "d1", 1).empty());
}

TEST_F(SessionTest, ReloginFallsBackToTheDiscoveryServersInTurn) {
  // d1 breaks the first session and refuses the old token; the main discovery server is then
  // gone, and the backup hands out a new token that d1 accepts.
  TestGateway gateway([&] {
    auto options = tls_options();
    for (const char* server :
         {"disc1:tls:discovery-login=d1/tok-1;close", "disc2:tls:discovery-login=d1/tok-2",
          "d1:plain:data-login=tok-1,serve=1000,close;login-refuse=5/expired;"
          "data-login=tok-2,serve"}) {
      options.push_back("--server");
      options.push_back(server);
    }
    return options;
  }());
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(true);
  session->setBackupDiscoveryService("127.0.0.1", gateway.port("disc1"), {"127.0.0.1"},
                                     {gateway.port("disc2")});
  ASSERT_EQ(session->LoginByServiceDiscovery("127.0.0.1", gateway.port("disc1"), "u", "pw", false),
            0);

  ASSERT_TRUE(handle_.wait_for("reconnect"));
  const auto calls = handle_.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].kind, "success");
  // The refused token ends the token attempts at once (login_try_count is 2).
  EXPECT_EQ(calls[1].kind, "failed");
  EXPECT_EQ(calls[1].code, 5);
  EXPECT_EQ(calls[1].text, "expired");
  // The main discovery server fails, then the backup logs in.
  EXPECT_EQ(calls[2].kind, "failed");
  EXPECT_NE(calls[2].code, 5);
  EXPECT_EQ(calls[3].kind, "success");
  EXPECT_EQ(calls[4].kind, "reconnect");
  EXPECT_NE(gateway.wait_event("accept disc1"), "");
  EXPECT_NE(gateway.wait_event("accept disc1"), "");
  EXPECT_NE(gateway.wait_event("accept disc2"), "");
  const std::string backup_login = gateway.wait_event("login disc2");
  EXPECT_EQ(field(backup_login, "cred"), "uwp");
  EXPECT_EQ(field(backup_login, "secret"), gw::encode_to_hex("pw"));
  EXPECT_EQ(logged("relogin from origin service discovery failed ...try to login by service "
                   "discovery backup list"),
            1);
}

struct NoTokenAttemptCase {
  const char* name;
  bool discovery;
  const char* outcome;
};

class NoTokenAttemptTest : public SessionTest,
                           public ::testing::WithParamInterface<NoTokenAttemptCase> {};

// With login_try_count 0 a relogin makes no token login; it goes on to the discovery servers
// and never reports a reconnection without a login.
TEST_P(NoTokenAttemptTest, ReloginWithoutTokenAttempts) {
  const auto& c = GetParam();
  TestGateway gateway([&] {
    auto options = tls_options();
    for (const char* server : {"disc:tls:discovery-login=d1/tok",
                               "d1:plain:data-login,serve=1000,close;data-login,serve"}) {
      options.push_back("--server");
      options.push_back(server);
    }
    return options;
  }());
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(true);
  if (c.discovery) session->setBackupDiscoveryService("127.0.0.1", gateway.port("disc"), {}, {});
  ASSERT_EQ(session->LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), "u", "pw", false),
            0);
  ASSERT_EQ(gw::set_int_property_value("login_try_count", 0), 0);

  ASSERT_TRUE(handle_.wait_for(c.outcome));
  EXPECT_EQ(logged("===  try to relogin"), 0);
  if (c.discovery) {
    EXPECT_EQ(handle_.count("no-connections"), 0);
    EXPECT_EQ(handle_.count("success"), 2);
  } else {
    EXPECT_EQ(handle_.count("reconnect"), 0);
    EXPECT_EQ(handle_.count("success"), 1);
    EXPECT_EQ(count_events(gateway, "accept disc"), 1);
    EXPECT_EQ(count_events(gateway, "login d1"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, NoTokenAttemptTest,
    ::testing::Values(NoTokenAttemptCase{"with_discovery_servers", true, "reconnect"},
                      NoTokenAttemptCase{"without_discovery_servers", false, "no-connections"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, CloseLeavesNoThreadOrDescriptor) {
  TestGateway gateway({"--server", "d1:plain:data-login,serve"});
  ASSERT_TRUE(gateway.ready());
  {
    // A first round sets up what the process keeps for good (thread manager, sockets layer).
    auto warm_up = make_session(false);
    ASSERT_EQ(warm_up->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
    ASSERT_EQ(warm_up->LoginByToken("u", "tok"), 0);
  }
  const int threads = count_entries("/proc/self/task");
  const int descriptors = count_entries("/proc/self/fd");

  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  ASSERT_EQ(session->LoginByToken("u", "tok"), 0);
  EXPECT_EQ(count_entries("/proc/self/task"), threads + 2);
  session->Close();
  EXPECT_EQ(count_entries("/proc/self/task"), threads);
  EXPECT_EQ(count_entries("/proc/self/fd"), descriptors);

  // A closed session logs in anew with fresh threads; destroying it stops them.
  ASSERT_EQ(session->LoginByToken("u", "tok"), 0);
  EXPECT_TRUE(session->heartbeat_thread_start());
  EXPECT_EQ(count_entries("/proc/self/task"), threads + 2);
  session.reset();
  EXPECT_EQ(count_entries("/proc/self/task"), threads);
  EXPECT_EQ(count_entries("/proc/self/fd"), descriptors);
}

TEST_F(SessionTest, LoginWhileLoggedInReplacesTheRunningSession) {
  TestGateway gateway({"--server", "d1:plain:data-login,serve"});
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  ASSERT_EQ(session->LoginByToken("u", "tok"), 0);
  const std::string first = gateway.wait_event("login d1");
  const int threads = count_entries("/proc/self/task");

  ASSERT_EQ(session->Login("u", "pw"), 0);
  // The first connection was dropped before the second login; one pair of threads runs.
  EXPECT_NE(gateway.wait_event("eof d1 " + peer_port(first)), "");
  EXPECT_EQ(count_entries("/proc/self/task"), threads);
  EXPECT_EQ(handle_.count("success"), 2);
  EXPECT_EQ(handle_.count("failed"), 0);
  EXPECT_FALSE(next_request(gateway, "d1", 1).empty());
}

TEST_F(SessionTest, CloseFromTheNoConnectionsCallback) {
  auto gateway = std::make_unique<TestGateway>(
      std::vector<std::string>{"--server", "d1:plain:data-login,serve=500,close;close"});
  ASSERT_TRUE(gateway->ready());
  const int threads = count_entries("/proc/self/task");
  auto session = make_session(false);
  handle_.on_no_connections = [&] { session->Close(); };
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  ASSERT_EQ(session->LoginByToken("u", "tok"), 0);

  ASSERT_TRUE(handle_.wait_for("no-connections"));
  // The heartbeat thread closed its own session and ended without joining itself.
  ASSERT_TRUE(wait_threads(threads));
  EXPECT_FALSE(session->heartbeat_thread_start());
  EXPECT_EQ(handle_.count("no-connections"), 1);

  // The session logs in again afterwards.
  handle_.on_no_connections = nullptr;
  gateway = std::make_unique<TestGateway>(
      std::vector<std::string>{"--server", "d1:plain:data-login,serve"});
  ASSERT_TRUE(gateway->ready());
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  EXPECT_EQ(session->LoginByToken("u", "tok"), 0);
}

// Closed from the login's own success callback: the login ends there without starting a
// thread, so nothing keeps the closed session alive or logs it in again behind the host's back.
TEST_F(SessionTest, CloseFromTheLoginSuccessCallbackEndsThatLogin) {
  TestGateway gateway({"--server", "d1:plain:data-login,serve"});
  ASSERT_TRUE(gateway.ready());
  const int threads = count_entries("/proc/self/task");
  auto session = make_session(false);
  std::atomic<int> closes{0};
  handle_.on_login_success = [&] {
    if (closes++ == 0) session->Close();
  };
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  EXPECT_EQ(session->LoginByToken("u", "tok"), gw::ERR_CLIENT_QUITTING);
  EXPECT_FALSE(session->heartbeat_thread_start());
  EXPECT_FALSE(session->message_thread_start());
  EXPECT_TRUE(wait_threads(threads));
  EXPECT_EQ(wait_events(gateway, "login d1", 1), 1u);

  // The next login is an ordinary one.
  EXPECT_EQ(session->LoginByToken("u", "tok"), 0);
  EXPECT_TRUE(session->heartbeat_thread_start());
  EXPECT_EQ(wait_events(gateway, "login d1", 2), 2u);
}

TEST_F(SessionTest, ReceiveThreadReportsTrafficAndSilence) {
  ASSERT_EQ(gw::set_int_property_value("traffic_check_gap", 300), 0);
  ASSERT_EQ(gw::set_int_property_value("nodata_check_gap", 300), 0);
  ASSERT_EQ(gw::set_int_property_value("server_heartbeat_timeout", 30), 0);
  // Server heartbeats every 50 ms for 1.5 s, then nothing at all.
  TestGateway gateway({"--server", "d1:plain:data-login,serve=1500/50,silent"});
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  ASSERT_EQ(session->LoginByToken("u", "tok"), 0);

  const auto end = std::chrono::steady_clock::now() + 10s;
  while (logged("did not receive data for last ") == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(logged("did not receive data for last "), 1);
  EXPECT_EQ(logged(") from last heartbeat("), 1);
  // Each report is framed by two rule lines and counts the frames since the last one.
  EXPECT_GE(logged("=============== traffic log ==============="), 1);
  EXPECT_EQ(logged("= tps        : "), logged("= no/total   : "));
  EXPECT_GE(logged("= no/total   : "), 2);
  EXPECT_EQ(handle_.count("reconnect"), 0);
}

// Close while the relogin waits for a reply that never comes, holding the session: the relogin
// is cut short at once and reports nothing, and Close returns with every thread ended.
TEST_F(SessionTest, CloseDuringAReloginEndsItAndEveryThread) {
  ASSERT_EQ(gw::set_int_property_value("recv_wait_timeout", 30), 0);
  TestGateway gateway({"--server", "d1:plain:data-login,serve=500,close;read-login,silent"});
  ASSERT_TRUE(gateway.ready());
  const int threads = count_entries("/proc/self/task");
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  ASSERT_EQ(session->LoginByToken("u", "tok"), 0);
  ASSERT_NE(gateway.wait_event("login d1"), "");
  ASSERT_NE(gateway.wait_event("login d1"), "");  // the relogin now waits for its reply

  auto closed = std::async(std::launch::async, [&] { session->Close(); });
  ASSERT_EQ(closed.wait_for(5s), std::future_status::ready) << "Close waited out the receive";
  EXPECT_FALSE(session->heartbeat_thread_start());
  EXPECT_FALSE(session->message_thread_start());
  EXPECT_EQ(count_entries("/proc/self/task"), threads);
  EXPECT_EQ(handle_.count("reconnect") + handle_.count("no-connections"), 0);
  EXPECT_EQ(handle_.count("failed"), 0);
}

}  // namespace
