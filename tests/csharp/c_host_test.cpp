// The C interface as C hosts reach it: a host that loads the library with dlopen (under
// AddressSanitizer and LeakSanitizer) fed bad input and run through whole sessions with the
// test gateway, and a host linked against the library whose login must reach the library's.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "csharp/tls_gateway.h"
#include "support/child_environment.h"
#include "support/gateway_events.h"
#include "support/loopback_port.h"
#include "support/protocol_env.h"
#include "support/sanitizer_build.h"
#include "support/temp_dir.h"
#include "support/test_gateway.h"

namespace kvr_test {
namespace {

// A test's name from a mode's text: gtest names take no '-'.
std::string test_name(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

struct HostRun {
  int exit_code = -1;  // -1: killed or not started
  std::string output;
};

// Runs a host program to its end (killed after `timeout`), its output going to a file of `dir`.
// The host gets this process's environment with the test encode key (a C host's only way to set
// one), the password the test gateway expects, AddressSanitizer's options and, when given,
// LD_PRELOAD.
HostRun run_host(const TempDir& dir, std::vector<std::string> args, const char* preload = nullptr,
                 std::chrono::seconds timeout = std::chrono::seconds(60)) {
  const std::string log = (dir.path() / "host.log").string();
  std::vector<char*> argv = exec_pointers(args);
  // Freed memory is overwritten, so a call through a deleted handler cannot go unnoticed.
  // What third-party code keeps for good (ACE's per-thread log object of a thread that ends
  // after the fini) is no leak of ours.
  std::vector<std::string> entries = {
      "ASAN_OPTIONS=detect_leaks=1:max_free_fill_size=4096:free_fill_byte=204",
      std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + KVR_LSAN_SUPPRESSIONS,
      std::string("ZARQ_VANTREL_ENCODE_KEY=") + kTestEncodeKey,
      std::string("KVR_TEST_PASSWORD=") + kTestPassword};
  if (preload != nullptr) entries.push_back(std::string("LD_PRELOAD=") + preload);
  std::vector<std::string> env_text = child_environment(entries);
  std::vector<char*> envp = exec_pointers(env_text);
  // After fork only exec-safe calls run.
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  HostRun run;
  if (pid < 0) return run;
  int status = 0;
  wait_child(pid, timeout, &status);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

TEST(CHost, EveryExportSurvivesBadInput) {
  TempDir dir;
  const HostRun run = run_host(dir, {KVR_C_HOST_PATH, KVR_LIBRARY_PATH, "bad-input",
                                     std::to_string(unused_loopback_port())});
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

TEST(CHost, RepeatedSessionsOverTlsLeakNothing) {
  TempDir dir;
  TestGateway gateway(tls_gateway_options(
      dir, {"disc:tls:discovery-login=d1/tok-1",
            "d1:plain:data-login=tok-1,market=push:1000000/rate:2000/beat:500"}));
  ASSERT_TRUE(gateway.ready());
  constexpr int kCycles = 4;
  const HostRun run = run_host(
      dir, {KVR_C_HOST_PATH, KVR_LIBRARY_PATH, "cycles", std::to_string(gateway.port("disc")),
            (dir.path() / "ca").string(), std::to_string(kCycles)});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Every data session ended, the last one by csharp_fini_env without a logout; the events
  // before that one are in by then.
  EXPECT_EQ(wait_events(gateway, "closed d1", kCycles), static_cast<size_t>(kCycles));
  // One discovery login per cycle, over TLS: the login whose certificates did not load made none.
  EXPECT_EQ(count_events(gateway, "tls-accepted disc"), kCycles);
  EXPECT_EQ(count_events(gateway, "login disc"), kCycles);
}

// The servers of a session over TLS: the discovery server "disc" sends every login to the data
// server "d1", whose connections run `data` (';' between the scripts of successive ones).
std::vector<std::string> session_servers(const std::string& data) {
  return {"disc:tls:discovery-login=d1/tok-1", "d1:plain:" + data};
}

// Requests on three threads while one thread logs in, then logs out or fails a login (which ends
// the client), and another logs out at random: every call returns a code, and none uses a client
// that another thread freed.
TEST(CHost, RequestsRacingLogoutsAndFailedLoginsNeverUseAFreedClient) {
  TempDir dir;
  TestGateway gateway(tls_gateway_options(
      dir, session_servers("data-login=tok-1,market=push:1000000/rate:2000/push-at:login/"
                           "beat:500")));
  ASSERT_TRUE(gateway.ready());
  const HostRun run =
      run_host(dir, {KVR_C_HOST_PATH, KVR_LIBRARY_PATH, "race",
                     std::to_string(gateway.port("disc")), (dir.path() / "ca").string(), "5000"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

// csharp_fini_env, or logout, from inside a callback returns (fini refused, with its error line;
// logout ending the client once the callback has returned), and the host's later logout, fini,
// init and login neither block nor fail. The parameter names the call, the callback and the data
// server's script that brings it.
struct EndCase {
  const char* call;
  const char* callback;
  const char* data;
};

class EndInCallback : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndInCallback, ReturnsAndLaterCallsWork) {
  const EndCase& c = GetParam();
  TempDir dir;
  TestGateway gateway(tls_gateway_options(dir, session_servers(c.data)));
  ASSERT_TRUE(gateway.ready());
  const HostRun run =
      run_host(dir,
               {KVR_C_HOST_PATH, KVR_LIBRARY_PATH, std::string(c.call) + "-in-callback",
                std::to_string(gateway.port("disc")), (dir.path() / "ca").string(), c.callback},
               nullptr, std::chrono::seconds(40));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const bool refused =
      run.output.find("fini_env called from inside a callback: refused") != std::string::npos;
  EXPECT_EQ(refused, std::string(c.call) == "fini") << run.output;
}

constexpr const char* kPlainData = "data-login=tok-1,market=beat:500";
constexpr const char* kPushData =
    "data-login=tok-1,market=push:1000000/rate:2000/push-at:login/beat:500";
// The first session ends after 800 ms; the relogin reaches the server again.
constexpr const char* kDroppedData =
    "data-login=tok-1,market=beat:300/for:800;data-login=tok-1,market=beat:500";

INSTANTIATE_TEST_SUITE_P(
    CHost, EndInCallback,
    ::testing::Values(
        EndCase{"fini", "market-data", kPushData}, EndCase{"fini", "login-success", kPlainData},
        EndCase{"fini", "login-failed", kPlainData}, EndCase{"fini", "query-response", kPlainData},
        EndCase{"fini", "playback-status", kPlainData}, EndCase{"fini", "reconnect", kDroppedData},
        // The login's own callbacks, on the thread that holds the client for the login.
        EndCase{"logout", "login-success", kPlainData},
        EndCase{"logout", "login-failed", kPlainData}),
    [](const ::testing::TestParamInfo<EndCase>& info) {
      return test_name(std::string(info.param.call) + "_" + info.param.callback);
    });

// Before the first init and between a fini and the next init every export gives a code and
// starts nothing: no connection reaches the gateway until the login after the new init.
TEST(CHost, BetweenFiniAndInitEveryCallGivesACodeAndStartsNothing) {
  TempDir dir;
  TestGateway gateway(
      tls_gateway_options(dir, session_servers("data-login=tok-1,market=beat:500")));
  ASSERT_TRUE(gateway.ready());
  const HostRun run =
      run_host(dir, {KVR_C_HOST_PATH, KVR_LIBRARY_PATH, "after-fini",
                     std::to_string(gateway.port("disc")), (dir.path() / "ca").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(count_events(gateway, "accept disc"), 1);
  EXPECT_EQ(count_events(gateway, "login d1"), 1);
  // From its first init on the host keeps the console log closed: the notes of login and fini
  // are silent too.
  const size_t init = run.output.find("init env ...");
  ASSERT_NE(init, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("try to login ...", init), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("fini env ...", init), std::string::npos) << run.output;
}

// Runs the C host `host` in `mode` (with `more` arguments after the discovery port and the CA
// folder) against a session's servers whose data server runs `data`, expects it to pass within
// `timeout`, and gives the number of logins the data server saw.
int run_session_host(const std::string& data, const std::string& mode,
                     const std::vector<std::string>& more = {}, const char* host = KVR_C_HOST_PATH,
                     std::chrono::seconds timeout = std::chrono::seconds(60)) {
  TempDir dir;
  TestGateway gateway(tls_gateway_options(dir, session_servers(data)));
  if (!gateway.ready()) {
    ADD_FAILURE() << "the gateway did not start";
    return -1;
  }
  std::vector<std::string> args = {host, KVR_LIBRARY_PATH, mode,
                                   std::to_string(gateway.port("disc")),
                                   (dir.path() / "ca").string()};
  args.insert(args.end(), more.begin(), more.end());
  const HostRun run = run_host(dir, args, nullptr, timeout);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return count_events(gateway, "login d1");
}

// csharp_fini_env from three threads at once while records flow and two threads request: one
// ends the process's set-up, the others return, and nothing calls a handler that a fini let go
// of; the next init and login work.
TEST(CHost, FinisFromSeveralThreadsWhileRecordsFlow) {
  run_session_host(
      "data-login=tok-1,market=push:100000000/rate:50000/ids:600000.SH+600001.SH/push-at:login/"
      "sub:accept/query:/beat:500",
      "fini-race");
}

// Once an unregistration made outside callbacks (set_onmarketdata(NULL)) has returned, the old
// callback is never running nor entered, each round meeting records on four workers: the host
// unregisters it; it unregisters itself inside a call (which cannot wait) and the host then
// unregisters it again, storing the NULL already there; two threads unregister it at once.
struct UnregisterCase {
  const char* how;
  int rounds;
};

void PrintTo(const UnregisterCase& c, std::ostream* os) { *os << c.how << ", " << c.rounds; }

class UnregisteredCallback : public ::testing::TestWithParam<UnregisterCase> {};

TEST_P(UnregisteredCallback, IsCalledNoMore) {
  run_session_host(
      "data-login=tok-1,market=push:100000000/rate:20000/ids:600000.SH+600001.SH+600002.SH+"
      "600003.SH/push-at:login/beat:500",
      "unregister", {std::to_string(GetParam().rounds), GetParam().how});
}

INSTANTIATE_TEST_SUITE_P(CHost, UnregisteredCallback,
                         ::testing::Values(UnregisterCase{"host", 1000},
                                           UnregisterCase{"self-then-host", 200},
                                           UnregisterCase{"two-threads", 500}),
                         [](const ::testing::TestParamInfo<UnregisterCase>& info) {
                           return test_name(info.param.how);
                         });

// A login from inside OnLoginFailed of a login still under way is refused at once (-2105); the
// outer login's failure ends the client, and the next login is an ordinary one.
TEST(CHost, ALoginFromTheLoginFailedCallbackIsRefused) {
  EXPECT_EQ(run_session_host(kPlainData, "login-in-login-failed"), 1);
}

// A login on a client that takes records, whose own replay meets a server gone silent (the second
// connection), while the server behaves again for the session's relogin that takes over (the
// third): the login returns 0, and the client goes on taking records.
TEST(CHost, ALoginThatTheRelogInRestoredKeepsItsClient) {
  EXPECT_EQ(run_session_host("data-login=tok-1,market=push:1000000/rate:2000/beat:500;"
                             "data-login=tok-1,market=mute-at-sub:1/beat:500;"
                             "data-login=tok-1,market=push:1000000/rate:2000/beat:500",
                             "login-again-recovers"),
            3);
}

// A login that fails on a client taking records, and the front end ends its client: no record
// comes after the login returned. A login to a discovery server that is not there, while the
// client's connection breaks during it (the second is sound): the relogin logs in again as the
// client ran, the login returns -1007, and the data server sees the first login and the
// relogin's. A login whose CA folder does not load: -1023, and the data server sees the first
// login alone.
struct FailedLoginCase {
  const char* name;
  const char* mode;
  const char* data;
  int logins;
};

void PrintTo(const FailedLoginCase& c, std::ostream* os) { *os << c.name; }

class FailedLoginOnARunningClient : public ::testing::TestWithParam<FailedLoginCase> {};

TEST_P(FailedLoginOnARunningClient, EndsTheClient) {
  const FailedLoginCase& c = GetParam();
  EXPECT_EQ(run_session_host(c.data, c.mode, {std::to_string(unused_loopback_port())}), c.logins);
}

INSTANTIATE_TEST_SUITE_P(
    CHost, FailedLoginOnARunningClient,
    ::testing::Values(
        FailedLoginCase{"ElsewhereWhileTheRelogInRestoresTheClientAsItRan", "login-elsewhere",
                        "data-login=tok-1,market=push:1000000/rate:2000/beat:500/for:3000;"
                        "data-login=tok-1,market=push:1000000/rate:2000/beat:500",
                        2},
        FailedLoginCase{"CaFolderThatDoesNotLoad", "login-unloadable-ca",
                        "data-login=tok-1,market=push:1000000/rate:2000/beat:500", 1}),
    [](const ::testing::TestParamInfo<FailedLoginCase>& info) {
      return std::string(info.param.name);
    });

// A login whose CA folder does not load, beside a running login (whose discovery server holds its
// answer back 1.5 s) or inside its OnLoginSuccess, or inside OnLoginFailed of a login the server
// refuses: -2105, and the running login keeps its client and its code (0 with records going on,
// or the server's -1001). The login with the unloadable folder never reaches the gateway.
struct UnloadableCase {
  const char* how;
  const char* discovery;
  int accepts;  // the discovery server's: the running login's alone
  int logins;   // the data server's
};

void PrintTo(const UnloadableCase& c, std::ostream* os) { *os << c.how; }

class UnloadableCaInALogin : public ::testing::TestWithParam<UnloadableCase> {};

TEST_P(UnloadableCaInALogin, IsRefusedAndLeavesTheClientToIt) {
  const UnloadableCase& c = GetParam();
  TempDir dir;
  TestGateway gateway(tls_gateway_options(dir, {c.discovery, std::string("d1:plain:") + kPushData}));
  ASSERT_TRUE(gateway.ready());
  const HostRun run =
      run_host(dir, {KVR_C_HOST_PATH, KVR_LIBRARY_PATH, "unloadable-ca-in-login",
                     std::to_string(gateway.port("disc")), (dir.path() / "ca").string(), c.how});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(count_events(gateway, "accept disc"), c.accepts);
  EXPECT_EQ(count_events(gateway, "login d1"), c.logins);
}

INSTANTIATE_TEST_SUITE_P(
    CHost, UnloadableCaInALogin,
    ::testing::Values(
        UnloadableCase{"beside", "disc:tls:sleep=1500,discovery-login=d1/tok-1", 1, 1},
        UnloadableCase{"in-login-success", "disc:tls:discovery-login=d1/tok-1", 1, 1},
        // The refused login tries the main server and its backup, the same one.
        UnloadableCase{"in-login-failed", "disc:tls:discovery-login=d1/tok-1", 2, 0}),
    [](const ::testing::TestParamInfo<UnloadableCase>& info) {
      return test_name(info.param.how);
    });

// A front end's login (bob's) while alice's session logs in again by itself, through the discovery
// server (no token attempts): from inside a callback of the relogin on the heartbeat thread, or
// beside it on another thread while the discovery server holds its second attempt back, naming the
// gateway's CA folder, another CA's or one that does not exist. It is refused (-2105) whatever the
// folder, and changes nothing: alice's session goes on (OnReconnect, records), and after another
// CA's folder, when the data server closes her connection again, the relogin through the discovery
// server, verified against the folder alice logged in with, logs her in again. Only alice's logins
// reach the discovery server.
struct ReloginCase {
  const char* where;
  const char* folder;     // the gateway's "ca", "other" (another CA's) or "missing"
  const char* discovery;  // the discovery server's scripts, one per connection
  int alice_logins;       // at the discovery server: hers, the relogins' attempts included
};

void PrintTo(const ReloginCase& c, std::ostream* os) { *os << c.where << ", " << c.folder; }

class LoginInARelogin : public ::testing::TestWithParam<ReloginCase> {};

TEST_P(LoginInARelogin, IsRefusedAndTheSessionGoesOn) {
  const ReloginCase& c = GetParam();
  TempDir dir;
  dir.write("other/other.crt", TestIdentity::make_ca("c-interface-other-ca").certificate_pem());
  // Alice's first data connection ends after a while, and so does the relogin's after another
  // CA's folder; each relogin makes a new one.
  const int relogins = std::string(c.folder) == "other" ? 2 : 1;
  const std::string session = kPushData;
  std::string data = "d1:plain:" + session + "/for:800;";
  if (relogins == 2) data += session + "/for:1000;";
  TestGateway gateway(tls_gateway_options(dir, {c.discovery, data + session}));
  ASSERT_TRUE(gateway.ready());
  const HostRun run =
      run_host(dir,
               {KVR_C_HOST_PATH, KVR_LIBRARY_PATH, "login-in-relogin",
                std::to_string(gateway.port("disc")), (dir.path() / "ca").string(), c.where,
                (dir.path() / c.folder).string(), std::to_string(relogins)},
               nullptr, std::chrono::seconds(40));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const auto logins = events_with(gateway, "login disc");
  EXPECT_EQ(static_cast<int>(logins.size()), c.alice_logins) << run.output;
  for (const auto& login : logins) EXPECT_EQ(field(login, "user"), "alice");
  EXPECT_EQ(count_events(gateway, "login d1"), 1 + relogins);
}

// The relogin's first discovery attempt refused once (OnLoginFailed), or both of its attempts (the
// main server and the backup, the same one: OnNoConnections, then the next relogin after a pause);
// beside: the refusal tells the host's thread that the relogin runs, and its second attempt waits
// 1.5 s for its answer.
constexpr const char* kDiscovery = "disc:tls:discovery-login=d1/tok-1";
constexpr const char* kRefusedOnce =
    "disc:tls:discovery-login=d1/tok-1;login-refuse=401/not now;discovery-login=d1/tok-1";
constexpr const char* kRefusedTwice =
    "disc:tls:discovery-login=d1/tok-1;login-refuse=401/not now;login-refuse=401/not now;"
    "discovery-login=d1/tok-1";
constexpr const char* kRefusedThenHeld =
    "disc:tls:discovery-login=d1/tok-1;login-refuse=401/not now;"
    "sleep=1500,discovery-login=d1/tok-1;discovery-login=d1/tok-1";

INSTANTIATE_TEST_SUITE_P(
    CHost, LoginInARelogin,
    ::testing::Values(ReloginCase{"in-login-success", "missing", kDiscovery, 2},
                      ReloginCase{"in-login-failed", "other", kRefusedOnce, 4},
                      ReloginCase{"in-reconnect", "ca", kDiscovery, 2},
                      ReloginCase{"in-no-connections", "other", kRefusedTwice, 5},
                      ReloginCase{"beside", "missing", kRefusedThenHeld, 3},
                      ReloginCase{"beside", "other", kRefusedThenHeld, 4}),
    [](const ::testing::TestParamInfo<ReloginCase>& info) {
      return test_name(std::string(info.param.where) + "_" + info.param.folder);
    });

// A logged-in client's next login naming the same CA folder, whose certificate was replaced by
// another CA's or removed meanwhile, trusts what the folder holds now: -2401 with no password at
// the discovery server, or -1023 before any try. Once the folder holds the gateway's CA again, the
// next login succeeds.
class CaFolderChangedBetweenLogins : public ::testing::TestWithParam<const char*> {};

TEST_P(CaFolderChangedBetweenLogins, TheNextLoginTrustsWhatItHoldsNow) {
  TempDir dir;
  dir.write("other/ca.crt", TestIdentity::make_ca("c-interface-other-ca").certificate_pem());
  TestGateway gateway(tls_gateway_options(dir, session_servers(kPlainData)));
  ASSERT_TRUE(gateway.ready());
  const HostRun run =
      run_host(dir,
               {KVR_C_HOST_PATH, KVR_LIBRARY_PATH, "folder-changed",
                std::to_string(gateway.port("disc")), (dir.path() / "ca").string(), GetParam(),
                (dir.path() / "other").string(), (dir.path() / "named").string()},
               nullptr, std::chrono::seconds(30));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const auto logins = events_with(gateway, "login disc");
  ASSERT_EQ(logins.size(), 2u) << run.output;
  EXPECT_EQ(field(logins[0], "user"), "alice");
  EXPECT_EQ(field(logins[1], "user"), "carol");
}

INSTANTIATE_TEST_SUITE_P(CHost, CaFolderChangedBetweenLogins,
                         ::testing::Values("replaced", "removed"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The host's process ends with a session running: from main without a logout, with the fini in an
// exit handler registered before or after the init, or with a login in an exit handler that runs
// after the library's own (which the exit refuses at once: -2103). It exits cleanly, and in a
// build whose library carries AddressSanitizer, nothing a thread of the library uses is destroyed
// under it.
TEST(CHost, TheProcessEndsCleanlyWithASessionRunning) {
  for (const char* how : {"exit-live", "exit-fini-first", "exit-fini-last", "exit-login"}) {
    SCOPED_TRACE(how);
    run_session_host(kPushData, how);
  }
}

// The library stays loaded once loaded, in every build: a host that unloads it (dlclose, as .NET's
// NativeLibrary.Free does) and loads it again, before its set-up, while a session takes records
// and after csharp_fini_env, finds it as it left it; each session logs in once.
TEST(CHost, TheLibraryStaysLoadedAcrossAnUnload) {
  EXPECT_EQ(run_session_host(kPushData, "reload"), 3);
}

// Four threads request all the time while the host sets up, logs in, subscribes and ends eight
// times: every login and subscription succeeds.
TEST(CHost, RequestsOnOtherThreadsNeverBreakALogin) {
  EXPECT_EQ(run_session_host(kPlainData, "logins-beside-requests", {"8"}), 8);
}

// A logout from inside a callback that then goes on for 2.5 s, sleeping or waiting for the host's
// next request: that request, on the main thread meanwhile, uses a client of its own and returns
// at once (the host checks it took under a second, and that the waiting callback saw it return).
TEST(CHost, ARequestWaitsForNoCallbackOfAnEndedClient) {
  for (const char* how : {"sleep", "wait"}) {
    SCOPED_TRACE(how);
    run_session_host(kPushData, "request-during-slow-logout", {how});
  }
}

// A fork at every point of the parent, as a C host makes it: while another thread sets up and
// ends all the time, while its csharp_fini_env ends a client whose callback is held, while a
// worker is inside a callback, from inside a callback, while other threads ask for texts, and
// every few milliseconds while other threads log in, request, register, log, map addresses and
// make task ids ("churn"). The child calls every export once, and each returns (the requests
// with -2103 where the parent was set up). The child of a parent that never set up, whose
// threads register, map addresses, log to a console that is read slowly and make task ids as it
// forks, sets up, registers (every fourth one logs in and takes records too), unregisters and
// ends on its own. A hung child fails
// the round. The host runs on glibc's malloc: AddressSanitizer's allocator may be left locked in
// the child by a parent's thread.
struct ForkCase {
  const char* point;
  int rounds;
};

class ForkAtEveryPoint : public ::testing::TestWithParam<ForkCase> {};

TEST_P(ForkAtEveryPoint, TheChildsCallsReturn) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe here: the forked child may hang";
#endif
  run_session_host(kPushData, "fork", {GetParam().point, std::to_string(GetParam().rounds)},
                   KVR_FORK_HOST_PATH);
}

INSTANTIATE_TEST_SUITE_P(CHost, ForkAtEveryPoint,
                         ::testing::Values(ForkCase{"in-init", 20}, ForkCase{"in-fini", 5},
                                           ForkCase{"worker-in-callback", 10},
                                           ForkCase{"from-callback", 10},
                                           ForkCase{"beside-text-calls", 20},
                                           ForkCase{"churn", 300}, ForkCase{"never-set-up", 40}),
                         [](const ::testing::TestParamInfo<ForkCase>& info) {
                           return test_name(info.param.point);
                         });

// A login trusts the CA folder it names alone, whatever earlier logins trusted: after a login
// that trusted the gateway's CA (logged out, ended by a fini and an init, or still logged in), a
// login naming no folder, the empty one or another CA's fails with the certificate code, and its
// password never reaches the discovery server.
TEST(CHost, ALoginTrustsOnlyTheCaFolderItNames) {
  TempDir dir;
  dir.write("other/other.crt", TestIdentity::make_ca("c-interface-other-ca").certificate_pem());
  TestGateway gateway(tls_gateway_options(dir, session_servers(kPlainData)));
  ASSERT_TRUE(gateway.ready());
  const HostRun run = run_host(
      dir, {KVR_C_HOST_PATH, KVR_LIBRARY_PATH, "trust", std::to_string(gateway.port("disc")),
            (dir.path() / "ca").string(), (dir.path() / "other").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // The logins naming the gateway's CA: one before each of the eight refused ones, and the last.
  EXPECT_EQ(count_events(gateway, "login disc"), 9);
}

// A registration made right after a csharp_init_env that waited for a csharp_fini_env on another
// thread stays, and its callback is called.
// Each fini runs at the lowest priority: on a busy machine the rounds take a while, and the fault
// is a registration lost, not time.
TEST(CHost, ARegistrationAfterAnInitThatWaitedForAFiniIsKept) {
  run_session_host(kPlainData, "init-after-fini", {"10"}, KVR_C_HOST_PATH,
                   std::chrono::seconds(240));
}

// Two callbacks that register each other from inside, for 15 s of records: the memory in use
// does not grow with the registrations.
TEST(CHost, RegistrationsFromCallbacksKeepMemoryFlat) {
  run_session_host(
      "data-login=tok-1,market=push:1000000000/rate:50000/ids:600000.SH+600001.SH+600002.SH+"
      "600003.SH/push-at:login/beat:500",
      "reregister", {"15"});
}

// The text calls on 50 threads under an address-space limit give their text, or a code. The
// host runs on glibc's malloc: a sanitizer's shadow memory cannot live under such a limit.
TEST(CHost, TextCallsUnderAnAddressSpaceLimitGiveTheirTextOrACode) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's runtime maps more address space than any limit leaves";
#endif
  TempDir dir;
  const HostRun run =
      run_host(dir, {KVR_FORK_HOST_PATH, KVR_LIBRARY_PATH, "texts-under-limit", "50"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

// Forks of a parent that never set up, made while its threads are inside logouts, requests,
// clears and logins (each reaching the factory's client): each child sets up, requests, clears,
// logs in (every fourth to the gateway, taking records) and logs out, and none waits for a lock
// that a thread of the parent held at the fork.
TEST(CHost, TheChildOfAParentThatNeverSetUpWaitsForNoLockOfTheParentsCalls) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe here: the forked child may hang";
#endif
  run_session_host(kPushData, "fork-beside-calls", {"40"}, KVR_FORK_HOST_PATH);
}

TEST(LinkedHost, LoginReachesTheLibraryWhenGlibcComesFirst) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's runtime must come first among the host's libraries: glibc "
                  "cannot be preloaded before it";
#endif
  Dl_info libc;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&::printf), &libc), 0);
  TempDir dir;
  const HostRun run = run_host(dir, {KVR_LINKED_HOST_PATH}, libc.dli_fname);
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

}  // namespace
}  // namespace kvr_test
