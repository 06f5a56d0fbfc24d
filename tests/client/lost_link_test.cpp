// A session with nothing to log in as (no login of it succeeded since it was made, closed or
// cleared), through NetWrapper and the client: a login that fails puts its connection down with
// its failure, so the session holds no socket of it, and every lost connection is reported once.
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "client/client_test_support.h"
#include "kvr_gateway/address_map.h"
#include "kvr_gateway/net_wrapper.h"
#include "support/bounded_wait.h"
#include "support/loopback_port.h"

namespace kvr_test {
namespace {

// Records like its base; a login's OnLoginSuccess runs `hold` first, when set.
class HeldSuccessHandle : public RecordingHandle {
 public:
  void OnLoginSuccess() override {
    RecordingHandle::OnLoginSuccess();
    if (hold) hold();
  }
  // Set on the logging-in thread, before its login.
  std::function<void()> hold;
};

// The steps of a cell, in turn: "fail" (a login whose connection the server closes, or leaves
// silent, once it answered: the login fails), "refused" (a login the server refuses), "cut" (a
// login whose connection the server closes before it answers), "unreachable" (a login whose
// connect is refused), "login" (a login that succeeds), "close", "clear" (NetWrapper's Clear),
// "lost" (NetWrapper sends a subscription, which the server answers and then closes the
// connection), "silence" (the server of the login before falls silent, and the heartbeat thread
// gives it up).
struct LostLinkCase {
  const char* name;
  bool client;  // a KvrGatewayClient, else a NetWrapper alone
  std::vector<const char*> steps;
  bool silent;         // how the server leaves a failing login's connection
  int no_connections;  // the OnNoConnections the cell ends with: one for each lost connection
};

const LostLinkCase kLostLinkCases[] = {
    {"FirstLoginClosed", false, {"fail"}, false, 1},
    {"FirstLoginSilent", false, {"fail"}, true, 1},
    {"LoginAfterCloseClosed", false, {"login", "close", "fail"}, false, 1},
    {"LoginAfterCloseSilent", false, {"login", "close", "fail"}, true, 1},
    {"LoginAfterClearClosed", false, {"login", "clear", "fail"}, false, 1},
    {"LoginAfterClearSilent", false, {"login", "clear", "fail"}, true, 1},
    {"TwoFirstLogins", false, {"fail", "fail"}, false, 2},
    {"ALossAfterClear", false, {"fail", "login", "clear", "lost", "close"}, false, 2},
    {"ClientFirstLoginClosed", true, {"fail"}, false, 1},
    {"ClientFirstLoginSilent", true, {"fail"}, true, 1},
    {"ClientLoginAfterCloseClosed", true, {"login", "close", "fail"}, false, 1},
    {"ClientLoginAfterCloseSilent", true, {"login", "close", "fail"}, true, 1},
    // A login that lost no connection gets its OnLoginFailed alone, on a fresh session and on one
    // whose first login failed after its answer alike.
    {"FreshRefused", false, {"refused"}, false, 0},
    {"FreshCut", false, {"cut"}, false, 0},
    {"FreshUnreachable", false, {"unreachable"}, false, 0},
    {"RefusedAfterAFailure", false, {"fail", "refused"}, false, 1},
    {"CutAfterAFailure", false, {"fail", "cut"}, false, 1},
    {"UnreachableAfterAFailure", false, {"fail", "unreachable"}, false, 1},
    {"ClientRefusedAfterAFailure", true, {"fail", "refused"}, false, 1},
    {"ClientUnreachableAfterAFailure", true, {"fail", "unreachable"}, false, 1},
    // Cleared, with nothing to log in as: a connection lost, or gone silent, goes down.
    {"ALossAfterClearLeavesNoSocket", false, {"login", "clear", "lost"}, false, 1},
    {"ASilenceAfterClearLeavesNoSocket", false, {"login", "clear", "silence"}, false, 1},
};

bool is(const char* step, const char* what) { return std::string(step) == what; }

// Whether a step is a login that fails: the handler hears of each once.
bool fails(const char* step) {
  return is(step, "fail") || is(step, "refused") || is(step, "cut") || is(step, "unreachable");
}

// The data server's scripts for a cell's connections, one for each login that connects in turn.
std::string scripts(const LostLinkCase& c) {
  std::string out;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const char* step = c.steps[i];
    const auto then = [&](const char* what) {
      return i + 2 < c.steps.size() && is(c.steps[i + 2], what);
    };
    std::string script;
    if (is(step, "fail")) {
      script = c.silent ? "data-login,silent" : "data-login,close";
    } else if (is(step, "refused")) {
      script = "login-refuse=5/refused";
    } else if (is(step, "cut")) {
      script = "read-login,close";
    } else if (is(step, "login")) {
      script = then("silence")
                   ? "data-login,silent"
                   : data_script(then("lost") ? "sub:accept/close-after-sub:1" : "sub:accept");
    } else {
      continue;
    }
    out += (out.empty() ? "" : ";") + script;
  }
  // A cell whose logins never reach their server.
  return out.empty() ? "close" : out;
}

// Counts the events of `handle` that start with `prefix`.
int count_prefixed(const RecordingHandle& handle, const std::string& prefix) {
  int n = 0;
  for (const auto& e : handle.events()) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Every cell at once, each with a data server of its own: once each cell is done, 3 s and then
// 10 s after the last one, no cell holds a socket (one its server closed, or that the server
// reset as the login went on sending, included), a server that fell silent saw the connection
// end, each lost connection was reported once and nothing else was, each failed login was
// reported once, and no heartbeat thread tried to send a heartbeat in between, with no link to
// send it on.
TEST_F(ClientTest, ALoginThatFailsWithNothingToLogInAsLeavesNoSocketAndEachLossIsReported) {
  // A silent server's connection is given up 2 s after its last frame, well before a login's
  // answer or a replayed subscription's is given up on a machine busy with every cell at once.
  ASSERT_EQ(gw::set_int_property_value("server_heartbeat_timeout", 1), 0);
  ASSERT_EQ(gw::set_int_property_value("recv_wait_timeout", 6), 0);
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 4), 0);
  std::vector<std::string> options;
  const size_t n = std::size(kLostLinkCases);
  for (size_t i = 0; i < n; ++i) {
    options.push_back("--server");
    options.push_back("c" + std::to_string(i) + ":plain:" + scripts(kLostLinkCases[i]));
  }
  // Where a cell's login finds its connect refused.
  options.push_back("--server");
  options.push_back("nobody:refuse");
  TestGateway gateway(options);
  ASSERT_TRUE(gateway.ready());
  const int nobody = gateway.port("nobody");
  // The cells' sessions hold every socket this process opens from now on.
  const size_t sockets = socket_inodes().size();

  std::vector<std::unique_ptr<HeldSuccessHandle>> handles;
  std::vector<std::unique_ptr<gw::NetWrapper>> sessions;
  std::vector<std::unique_ptr<gw::KvrGatewayClient>> clients;
  std::vector<std::future<std::string>> cells;
  for (size_t i = 0; i < n; ++i) {
    const LostLinkCase& c = kLostLinkCases[i];
    const int port = gateway.port("c" + std::to_string(i));
    handles.push_back(std::make_unique<HeldSuccessHandle>());
    HeldSuccessHandle& handle = *handles.back();
    gw::NetWrapper* session = nullptr;
    gw::KvrGatewayClient* client = nullptr;
    if (c.client) {
      clients.push_back(std::make_unique<gw::KvrGatewayClient>());
      client = clients.back().get();
      client->RegistHandle(&handle);
      EXPECT_EQ(client->AddServerInfo("127.0.0.1", port), 0);
      // Each login replays it, and so fails once its server closes or falls silent.
      EXPECT_EQ(client->add_subscribe(host_frame(9000000000400, "600400.SH").release()), 0);
    } else {
      sessions.push_back(std::make_unique<gw::NetWrapper>(false));
      session = sessions.back().get();
      session->SetHandle(&handle);
      EXPECT_EQ(session->AddServerInfo("127.0.0.1", port), 0);
    }
    // Runs the cell's steps; what went wrong, if anything.
    cells.push_back(std::async(std::launch::async, [&c, &handle, session, client, port, nobody] {
      int losses = 0;  // the connections lost so far, each reported before the next step
      const auto log_in = [&] {
        return client != nullptr ? client->LoginByToken("alice", "tok-a")
                                 : session->LoginByToken("alice", "tok-a");
      };
      for (const char* step : c.steps) {
        if (is(step, "refused") || is(step, "cut") || is(step, "unreachable")) {
          // This cell's data server alone is redirected to a port that refuses every connect.
          if (is(step, "unreachable")) gw::add_port_map(port, nobody);
          const int ret = log_in();
          if (is(step, "unreachable")) gw::delete_port_map(port);
          if (ret == 0) return std::string("a failing login returned 0");
        } else if (is(step, "fail")) {
          int ret = 0;
          if (client != nullptr) {
            ret = client->LoginByToken("alice", "tok-a");
          } else {
            // The login's link is lost before it opens: the receive thread reads the close, or
            // the heartbeat thread gives the silent server up.
            handle.hold = [session] {
              const auto end = std::chrono::steady_clock::now() + 10s;
              while (!session->need_relogin() && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(20ms);
              }
            };
            ret = session->LoginByToken("alice", "tok-a");
            handle.hold = nullptr;
          }
          if (ret == 0) return std::string("a failing login returned 0");
          handle.wait_event("no-connections", ++losses, 5s);
        } else if (is(step, "login")) {
          const int ret = log_in();
          if (ret != 0) return "a login returned " + std::to_string(ret);
        } else if (is(step, "close")) {
          if (client != nullptr) {
            client->Close();
          } else {
            session->Close();
          }
        } else if (is(step, "clear")) {
          session->Clear();
        } else if (is(step, "lost")) {
          const auto frame = host_frame(9000000000401, "600401.SH");
          const int ret = session->SendKvrMessage(frame.get(), 2, false);
          if (ret != 0) return "the subscription returned " + std::to_string(ret);
          handle.wait_event("no-connections", ++losses, 5s);
        } else if (is(step, "silence")) {
          handle.wait_event("no-connections", ++losses, 5s);
        }
      }
      return std::string();
    }));
  }
  for (size_t i = 0; i < n; ++i) {
    ready_or_exit(cells[i], 60s, kLostLinkCases[i].name);
    EXPECT_EQ(cells[i].get(), "") << kLostLinkCases[i].name;
  }

  const auto done = std::chrono::steady_clock::now();
  // From the first look on no link is logged in: a heartbeat thread sends nothing.
  const auto failed_heartbeats = [] {
    return LogCapture::instance().count_containing("send heartbeat failed");
  };
  int heartbeats_failed = -1;
  for (const auto after : {3s, 10s}) {
    std::this_thread::sleep_until(done + after);
    EXPECT_EQ(socket_inodes().size(), sockets) << after.count() << " s after";
    if (heartbeats_failed >= 0) EXPECT_EQ(failed_heartbeats(), heartbeats_failed);
    heartbeats_failed = failed_heartbeats();
    for (size_t i = 0; i < n; ++i) {
      const LostLinkCase& c = kLostLinkCases[i];
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(after.count()) + " s after");
      const std::string server = "c" + std::to_string(i);
      EXPECT_EQ(handles[i]->count("no-connections"), c.no_connections);
      EXPECT_EQ(handles[i]->count("reconnect"), 0);
      EXPECT_EQ(count_prefixed(*handles[i], "login-failed:"),
                std::count_if(c.steps.begin(), c.steps.end(), fails));
      EXPECT_EQ(sockets_to(gateway.port(server)), 0);
      const bool silent = (c.silent && is(c.steps.back(), "fail")) || is(c.steps.back(), "silence");
      if (!silent) continue;
      const auto logins = events_with(gateway, "login " + server + " ");
      ASSERT_FALSE(logins.empty());
      EXPECT_EQ(count_events(gateway, "eof " + server + " " + peer_port(logins.back())), 1);
    }
  }
}

// A failed login with nothing to log in as puts its connection down even when another host
// thread holds the session at that moment: a NetWrapper host whose second thread runs an
// exchange of its own (SendLoginMsgAndWaitReply, on the discovery connection, which is not
// connected) again and again while the login fails, in several rounds so that the login's own
// put-down finds the session held in some of them. Once the second thread stops, no round's
// session holds a socket.
TEST_F(ClientTest, AFailedLoginLeavesNoSocketWhileAnotherHostThreadHoldsTheSession) {
  constexpr int kRounds = 6;
  std::string scripts;
  for (int i = 0; i < kRounds; ++i)
    scripts += (i == 0 ? "" : ";") + std::string("data-login,close");
  auto gateway = start_data_server(scripts);
  const int port = gateway->port("d1");
  const size_t sockets = socket_inodes().size();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    HeldSuccessHandle handle;
    gw::NetWrapper session(false);
    session.SetHandle(&handle);
    ASSERT_EQ(session.AddServerInfo("127.0.0.1", port), 0);
    std::atomic<bool> stop{false};
    std::future<void> reader;
    // The login's link is answered, then lost: the login fails.
    handle.hold = [&] {
      reader = std::async(std::launch::async, [&] {
        while (!stop.load()) session.SendLoginMsgAndWaitReply("probe", "probe", true, true);
      });
      const auto end = std::chrono::steady_clock::now() + 10s;
      while (!session.need_relogin() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
      }
    };
    EXPECT_EQ(session.LoginByToken("alice", "tok-a"), gw::ERR_LINK_INVALID);
    handle.hold = nullptr;
    std::this_thread::sleep_for(200ms);
    stop = true;
    ASSERT_TRUE(reader.valid());
    ready_or_exit(reader, 20s, "the reading thread");
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (sockets_to(port) != 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(sockets_to(port), 0);
    EXPECT_EQ(socket_inodes().size(), sockets);
    EXPECT_TRUE(handle.wait_event("no-connections", 1, 5s));
  }
}

// A login begun while another one runs counts as under way all the same: with nothing to log in
// as, the lost connection of the first one is reported only once the second has returned, not
// while it goes on with its tries after the first login's end (its first try refused while the
// first login ran, the next one failing at a discovery server nobody listens on).
TEST_F(ClientTest, ALostConnectionIsReportedOnlyOnceNoLoginIsUnderWay) {
  ASSERT_EQ(gw::set_int_property_value("login_discovery_try_count", 2), 0);
  // Every connection closes once it answered the login: each login fails in its replay.
  auto gateway = start_data_server("data-login,close");
  HeldSuccessHandle handle;
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle);
  ASSERT_EQ(client.AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  ASSERT_EQ(client.add_subscribe(host_frame(9000000000402, "600402.SH").release()), 0);
  // The first login's heartbeat thread reports its lost connection.
  ASSERT_NE(client.LoginByToken("alice", "tok-a"), 0);
  ASSERT_TRUE(handle.wait_event("no-connections"));

  const int nobody = unused_loopback_port();
  std::future<int> beside;
  const std::string refused = "login-failed:" + std::to_string(gw::ERR_LOCK_FAILED);
  handle.hold = [&] {
    beside = std::async(std::launch::async, [&] {
      // No usable backup: the main server alone, login_discovery_try_count times.
      return client.LoginByServiceDiscovery("127.0.0.1", nobody, "bob", "pw", false, {"none"});
    });
    EXPECT_TRUE(handle.wait_event(refused, 1, 10s));
  };
  EXPECT_NE(client.LoginByToken("alice", "tok-a"), 0);
  handle.hold = nullptr;
  ASSERT_TRUE(beside.valid());
  ready_or_exit(beside, 20s, "the login beside");
  EXPECT_NE(beside.get(), 0);
  ASSERT_TRUE(handle.wait_event("no-connections", 2, 5s));
  // The report came after every failed attempt of both logins: the login beside's last one
  // happens inside it, before it counts as ended. It comes once, after a few heartbeat passes.
  std::this_thread::sleep_for(500ms);
  const std::vector<std::string> events = handle.events();
  const auto second_report =
      std::find_if(std::find(events.begin(), events.end(), "no-connections") + 1, events.end(),
                   [](const std::string& e) { return e == "no-connections"; });
  EXPECT_TRUE(std::none_of(second_report, events.end(), [](const std::string& e) {
    return e.rfind("login-failed:", 0) == 0;
  })) << "the loss was reported while a login was under way";
  EXPECT_EQ(handle.count("no-connections"), 2);
}

}  // namespace
}  // namespace kvr_test
