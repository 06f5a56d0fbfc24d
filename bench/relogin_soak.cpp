// relogin_soak: how a client comes back after its data server restarts, and whether its saved
// subscriptions reach every new connection exactly once. A host on the public headers logs in
// to a data server of the test gateway (each subscribe answered 200 ms late, short heartbeats),
// makes K distinct subscriptions, then runs R rounds: a random pause, the gateway stopped, a
// random downtime, the gateway started again on the same port. The pause runs from the last
// recovery (the first success after the last restart, waited for up to a limit), except after
// a share of restarts that are not waited for: then it runs from their ready moment, so the
// next restart may fall in the relogin's login or replay. Meanwhile a host thread logs the
// client in again every few seconds, so a restart may also fall in the host's login or replay,
// and the two may overlap. It reads every gateway process's events and prints one line per
// figure:
//   - from a measured restart (the new process ready; one the next restart waited for) to the
//     next OnReconnect, to the next host Login that returned 0, and to the first of the two:
//     median, p90, max;
//   - measured restarts with no recovery within the limit;
//   - duplicated subscriptions: frames whose interaction id came before on the same connection
//     (a saved subscription keeps its interaction id on every replay);
//   - with --mute-at-sub K, where every restarted server's first connection falls silent at its
//     K-th subscribe request (so in the replay): from the silence to the next connection's
//     login, median, p90, max;
//   - lost subscriptions: after a reported success (OnReconnect, or a host Login returning 0),
//     the last connection logged in by then lacks saved ids 2 s + K x sub-delay later; split by
//     whether that connection lived that long, or a restart or the client's next login ended
//     it sooner (a replay under way then might have finished had it lived).
// It measures and judges nothing: the exit code is 0 unless the set-up itself fails (2).
// A plain program, not a Google Benchmark (a restart soak does not fit its loop), and not run by
// scripts/run-benchmarks.sh. Run it from the source folder after a build, e.g.
//   build/bench/relogin_soak --rounds 50 --wait 5
//   build/bench/relogin_soak --rounds 20 --wait 30
// --help lists the options (seed, pauses, downtime, login interval, log file, time line, ...).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MDSubscribe.pb.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "soak_gateway.h"
#include "soak_options.h"
#include "soak_tally.h"
#include "support/loopback_port.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

namespace relogin_soak {
namespace {

using std::chrono::milliseconds;

struct Options {
  int rounds = 50;
  int subscriptions = 20;
  int wait_s = 5;  // subscribe_response_message_wait_time
  int subscribe_tries = 10;
  int sub_delay_ms = 200;
  int login_every_ms = 8000;  // 0: no host logins during the rounds
  int pause_min_ms = 500;
  int pause_max_ms = 6000;
  int down_min_ms = 50;
  int down_max_ms = 1000;
  int limit_s = 120;
  int early_percent = 30;  // restarts the next restart does not wait for
  int mute_at = 0;         // a restarted server's first connection falls silent at this subscribe
  int heartbeat_timeout_s = 3;
  int port = 0;  // 0: a free one below the system's ephemeral range
  unsigned seed = std::random_device{}();
  std::string log_path;
  bool verbose = false;
};

constexpr const char* kUsage =
    "usage: relogin_soak [--rounds R] [--subscriptions K] [--wait S] [--subscribe-tries N]\n"
    "       [--sub-delay MS] [--login-every MS] [--pause MIN-MAX] [--down MIN-MAX] [--limit S]\n"
    "       [--early P] [--mute-at-sub K] [--heartbeat-timeout S] [--port P] [--seed N]\n"
    "       [--log FILE] [--verbose]\n"
    "  --rounds R           gateway restarts (default 50)\n"
    "  --subscriptions K    distinct saved subscriptions (default 20)\n"
    "  --wait S             subscribe_response_message_wait_time in seconds (default 5)\n"
    "  --subscribe-tries N  subscribe_try_count (default 10)\n"
    "  --sub-delay MS       the gateway answers each subscribe MS ms late (default 200)\n"
    "  --login-every MS     a host thread calls Login about every MS ms, 0 never (default 8000)\n"
    "  --pause MIN-MAX      ms from a recovery (from the ready moment of a restart not waited\n"
    "                       for) to the next restart (default 500-6000)\n"
    "  --down MIN-MAX       ms the gateway stays down (default 50-1000)\n"
    "  --early P            P percent of the restarts are followed by the next one a pause after "
    "their\n"
    "                       ready moment, recovered or not, not measured (default 30)\n"
    "  --limit S            a round without recovery after S seconds counts as such (default "
    "120)\n"
    "  --mute-at-sub K      every restarted server's first connection falls silent (answers\n"
    "                       nothing, keeps the connection) at its K-th subscribe request, in the\n"
    "                       replay (default 0: never)\n"
    "  --heartbeat-timeout S  server_heartbeat_timeout in seconds (default 3)\n"
    "  --port P             the data server's port (default: a free one below the ephemeral "
    "range)\n"
    "  --seed N             the random pauses' seed (default: a random one, printed)\n"
    "  --log FILE           the library's log lines go to FILE\n"
    "  --verbose            also one line per data connection and per success\n";

bool parse_range(const std::string& text, int* low, int* high) {
  using soak_options::parse_int;
  const size_t dash = text.find('-');
  return dash != std::string::npos && parse_int(text.substr(0, dash), 0, low) &&
         parse_int(text.substr(dash + 1), *low, high);
}

// False with a message on standard error when an option is unknown or out of range.
bool parse_options(int argc, char** argv, Options* o) {
  using soak_options::parse_int;
  using soak_options::Value;
  return soak_options::parse(
      argc, argv, "relogin_soak", kUsage, {"--verbose"},
      [o](const std::string&) { o->verbose = true; },
      [o](const std::string& option, const std::string& value) {
        int seed = 0;
        bool ok = true;
        if (option == "--rounds") {
          ok = parse_int(value, 1, &o->rounds);
        } else if (option == "--subscriptions") {
          ok = parse_int(value, 1, &o->subscriptions);
        } else if (option == "--wait") {
          ok = parse_int(value, 1, &o->wait_s);
        } else if (option == "--subscribe-tries") {
          ok = parse_int(value, 1, &o->subscribe_tries);
        } else if (option == "--sub-delay") {
          ok = parse_int(value, 0, &o->sub_delay_ms);
        } else if (option == "--login-every") {
          ok = parse_int(value, 0, &o->login_every_ms);
        } else if (option == "--pause") {
          ok = parse_range(value, &o->pause_min_ms, &o->pause_max_ms);
        } else if (option == "--down") {
          ok = parse_range(value, &o->down_min_ms, &o->down_max_ms);
        } else if (option == "--early") {
          ok = parse_int(value, 0, &o->early_percent) && o->early_percent <= 100;
        } else if (option == "--limit") {
          ok = parse_int(value, 1, &o->limit_s);
        } else if (option == "--mute-at-sub") {
          ok = parse_int(value, 0, &o->mute_at);
        } else if (option == "--heartbeat-timeout") {
          ok = parse_int(value, 1, &o->heartbeat_timeout_s);
        } else if (option == "--port") {
          ok = parse_int(value, 1, &o->port) && o->port <= 65535;
        } else if (option == "--seed") {
          ok = parse_int(value, 0, &seed);
          o->seed = static_cast<unsigned>(seed);
        } else if (option == "--log") {
          o->log_path = value;
        } else {
          return Value::kUnknownOption;
        }
        return ok ? Value::kTaken : Value::kBad;
      });
}

// A free port below the ephemeral range: while the server is down the client keeps connecting
// to it, and a port the system may hand out as a source port could connect to itself.
int pick_port() {
  int low = 32768;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> low;
  for (int port = std::max(low - 2000, 1024); port < low; ++port) {
    if (kvr_test::port_is_free(port, htonl(INADDR_LOOPBACK))) return port;
  }
  return 0;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

enum class SuccessKind { kReconnect, kHostLogin };

struct Success {
  Clock::time_point at;
  SuccessKind kind;
};

const char* kind_name(SuccessKind kind) {
  return kind == SuccessKind::kReconnect ? "OnReconnect" : "host Login";
}

// The successes the host was told of, in order.
// Threads: the heartbeat thread and the host's login thread add, the main thread waits and reads.
class Successes {
 public:
  void Add(SuccessKind kind) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      list_.push_back({Clock::now(), kind});
    }
    changed_.notify_all();
  }
  // The first success at or after `from`, waiting up to `limit` for one; false if none came.
  bool WaitFrom(Clock::time_point from, Clock::duration limit, Success* first) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const Success& s : list_) {
        if (s.at >= from) {
          *first = s;
          return true;
        }
      }
      return false;
    });
  }
  std::vector<Success> All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Success> list_;
};

// Records OnReconnect; counts OnNoConnections.
// Threads: called by the client's heartbeat, login and worker threads at once.
class SoakHandle : public gw::MessageHandle {
 public:
  explicit SoakHandle(Successes& successes) : successes_(successes) {}
  void OnReconnect() override { successes_.Add(SuccessKind::kReconnect); }
  void OnNoConnections() override { ++no_connections_; }
  void OnLoginSuccess() override {}
  void OnLoginFailed(int, const std::string&) override {}
  int no_connections() const { return no_connections_.load(); }

 private:
  Successes& successes_;
  std::atomic<int> no_connections_{0};
};

// Counts the subscribe waits that ran out (the library's line for one) and, when asked, keeps
// every line in a file.
// Threads: log() on the library's log thread; the counts are read from the main thread.
class SoakLog : public gw::LogInterface {
 public:
  explicit SoakLog(const std::string& path) {
    if (!path.empty()) file_.open(path);
  }
  bool usable(const std::string& path) const { return path.empty() || file_.is_open(); }
  void log(const std::string& line) override {
    if (line.find("get subscribe reponse message timeout") != std::string::npos) ++timeouts_;
    if (!file_.is_open()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    file_ << line;
    file_.flush();
  }
  int subscribe_timeouts() const { return timeouts_.load(); }

 private:
  std::atomic<int> timeouts_{0};
  std::mutex mutex_;
  std::ofstream file_;
};

// A host thread that logs the logged-in client in again about every `every` (start to start,
// +-20%), until stopped; a Login's success counts as the host's.
// Threads: Start, Stop and Join on the main thread; Login on its own thread.
class HostLogins {
 public:
  HostLogins(gw::KvrGatewayClient& client, Successes& successes, milliseconds every, unsigned seed)
      : client_(client), successes_(successes), every_(every), random_(seed) {}
  ~HostLogins() {
    Stop();
    Join();
  }

  void Start() {
    if (every_.count() > 0) thread_ = std::thread([this] { Run(); });
  }
  // Ends the pauses at once; a Login under way ends when the client is closed.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Host Login results: code -> count.
  std::map<int, int> results() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }

 private:
  void Run() {
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    Clock::time_point next = Clock::now() + PauseFor(jitter);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopped_.wait_until(lock, next, [this] { return stop_; })) return;
      }
      const Clock::time_point start = Clock::now();
      const int ret = client_.Login("soak", "secret");
      if (ret == gw::KVR_SUCCESS) successes_.Add(SuccessKind::kHostLogin);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        ++results_[ret];
      }
      next = std::max(start + PauseFor(jitter), Clock::now());
    }
  }
  Clock::duration PauseFor(std::uniform_real_distribution<double>& jitter) {
    return std::chrono::duration_cast<Clock::duration>(every_ * jitter(random_));
  }

  gw::KvrGatewayClient& client_;
  Successes& successes_;
  const milliseconds every_;
  std::mt19937 random_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::map<int, int> results_;
  std::thread thread_;
};

// Short heartbeats and time-outs, the subscribe wait under test; false if a name is refused.
bool apply_settings(const Options& o) {
  const std::pair<const char*, int> settings[] = {
      {"connect_wait_time", 2},
      {"send_wait_timeout", 2},
      {"recv_wait_timeout", 2},
      {"recv_n_timeout", 1},
      {"heartbeat_sleep_time", 1},
      {"server_heartbeat_timeout", o.heartbeat_timeout_s},
      {"login_try_count", 1},
      {"subscribe_response_message_wait_time", o.wait_s},
      {"subscribe_try_count", o.subscribe_tries},
      {"thread_pool_init_size", 2},
      {"thread_sleep_time", 1000},
      {"response_callback", 0},
      {"compress_switch", 0},
  };
  for (const auto& [name, value] : settings) {
    if (gw::set_int_property_value(name, value) != 0) {
      std::fprintf(stderr, "relogin_soak: the library refused %s=%d\n", name, value);
      return false;
    }
  }
  return true;
}

// One gateway process serving the data server on `port`, the first connection of a restarted
// one falling silent when asked; null (with a message) when it did not start within a few tries.
std::unique_ptr<StampedGateway> start_gateway(const Options& o, int port, bool restarted) {
  const std::string serve =
      "data-login,market=sub:accept/sub-delay:" + std::to_string(o.sub_delay_ms) + "/beat:500";
  const std::string script = restarted && o.mute_at > 0
                                 ? serve + "/mute-at-sub:" + std::to_string(o.mute_at) + ";" + serve
                                 : serve;
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto gateway = std::make_unique<StampedGateway>(
        std::vector<std::string>{"--server", "d1@" + std::to_string(port) + ":plain:" + script});
    if (gateway->ready()) return gateway;
    std::this_thread::sleep_for(milliseconds(250));
  }
  std::fprintf(stderr, "relogin_soak: the test gateway did not start on port %d\n", port);
  return nullptr;
}

// The interaction ids of the first connection's subscribe frames, once `count` came.
std::set<long long> saved_ids(const StampedGateway& gateway, int count) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto connections = connections_of(0, gateway.events(), Clock::time_point::max());
    if (!connections.empty()) {
      const auto ids = interaction_ids(connections.front());
      if (static_cast<int>(ids.size()) >= count || Clock::now() >= deadline) {
        return std::set<long long>(ids.begin(), ids.end());
      }
    } else if (Clock::now() >= deadline) {
      return {};
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// Logs in and makes `count` distinct subscriptions; false (with a message) on any failure.
bool set_up(gw::KvrGatewayClient& client, int port, int count) {
  if (client.AddServerInfo("127.0.0.1", port) != 0) {
    std::fprintf(stderr, "relogin_soak: AddServerInfo refused port %d\n", port);
    return false;
  }
  const int login = client.Login("soak", "secret");
  if (login != 0) {
    std::fprintf(stderr, "relogin_soak: the first login failed: %d\n", login);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    model::SubscribeByID by_id;
    by_id.add_subscribebyiddetails()->set_zarqsecurityid(std::to_string(600000 + i) + ".SH");
    const int ret = client.SubscribeByID(model::ADD, &by_id);
    if (ret != 0) {
      std::fprintf(stderr, "relogin_soak: subscription %d failed: %d\n", i, ret);
      return false;
    }
  }
  return true;
}

// The time line behind the figures, from the first process's start.
void print_time_line(const std::vector<Connection>& connections,
                     const std::vector<Success>& successes, const std::set<long long>& saved,
                     Clock::time_point start) {
  for (const Connection& c : connections) {
    const std::vector<long long> ids = interaction_ids(c);
    const std::set<long long> distinct(ids.begin(), ids.end());
    int missing = 0;
    for (const long long id : saved) missing += distinct.count(id) == 0 ? 1 : 0;
    char login[32] = "none";
    if (c.logged_in) std::snprintf(login, sizeof login, "%+.2fs", seconds(c.login_at - start));
    std::printf(
        "connection %zu/%s: login %s, ended %+.2fs (%s), %zu frames, %zu duplicated, %d of "
        "the saved ids missing\n",
        c.process, c.peer.c_str(), login, seconds(c.ended_at - start),
        c.closed_while_served ? "closed" : "stopped", ids.size(), ids.size() - distinct.size(),
        missing);
  }
  for (const Success& s : successes) {
    std::printf("success %+.2fs: %s\n", seconds(s.at - start), kind_name(s.kind));
  }
}

// One restart: when its process was ready, when the next restart began (or the soak ended),
// and whether the next restart waited for its recovery (a measured restart) or came a random
// time after it was ready, recovered or not (so that it may fall in a relogin's replay).
struct Window {
  int round = 0;
  int pause_ms = 0;  // before the restart
  int down_ms = 0;
  Clock::time_point ready;
  Clock::time_point end = Clock::time_point::max();
  bool waited = true;
};

// The first success of `kind` (any kind when null) inside a window; null if none.
const Success* first_success(const Window& w, const std::vector<Success>& successes,
                             const SuccessKind* kind) {
  for (const Success& s : successes) {
    if (s.at >= w.ready && s.at < w.end && (kind == nullptr || s.kind == *kind)) return &s;
  }
  return nullptr;
}

// From each measured restart to its first success of `kind` (any kind when null).
std::vector<double> recoveries(const std::vector<Window>& windows,
                               const std::vector<Success>& successes, const SuccessKind* kind) {
  std::vector<double> out;
  for (const Window& w : windows) {
    const Success* first = w.waited ? first_success(w, successes, kind) : nullptr;
    if (first != nullptr) out.push_back(seconds(first->at - w.ready));
  }
  return out;
}

// The line of a restart whose window has ended.
void print_round(const Window& w, const std::vector<Success>& successes) {
  const Success* first = first_success(w, successes, nullptr);
  std::printf("round %d: pause %.2fs, down %.2fs, ", w.round, w.pause_ms / 1000.0,
              w.down_ms / 1000.0);
  if (first != nullptr) {
    std::printf("back after %.2fs (%s)", seconds(first->at - w.ready), kind_name(first->kind));
  } else {
    std::printf("not back before the next restart");
  }
  std::printf("%s\n", w.waited ? "" : "; the next restart did not wait for it");
  std::fflush(stdout);
}

int run(const Options& o) {
  setenv("ZARQ_VANTREL_ENCODE_KEY", "0123456789abcdef", 1);
  gw::close_cout_log();
  gw::init_env();
  // Never destroyed: the library may write a line until the process ends.
  auto* log = new SoakLog(o.log_path);
  if (!log->usable(o.log_path)) {
    std::fprintf(stderr, "relogin_soak: cannot write %s\n", o.log_path.c_str());
    return 2;
  }
  gw::regist_log_handle(log);
  if (!apply_settings(o)) return 2;
  const int port = o.port != 0 ? o.port : pick_port();
  if (port == 0) {
    std::fprintf(stderr, "relogin_soak: no free port below the ephemeral range\n");
    return 2;
  }
  std::printf(
      "settings: rounds=%d subscriptions=%d subscribe_wait=%ds subscribe_tries=%d "
      "sub_delay=%dms login_every=%dms pause=%d-%dms down=%d-%dms early=%d%% limit=%ds "
      "mute_at_sub=%d heartbeat_timeout=%ds port=%d seed=%u\n",
      o.rounds, o.subscriptions, o.wait_s, o.subscribe_tries, o.sub_delay_ms, o.login_every_ms,
      o.pause_min_ms, o.pause_max_ms, o.down_min_ms, o.down_max_ms, o.early_percent, o.limit_s,
      o.mute_at, o.heartbeat_timeout_s, port, o.seed);
  std::fflush(stdout);

  std::vector<std::unique_ptr<StampedGateway>> gateways;
  gateways.push_back(start_gateway(o, port, false));
  if (gateways.back() == nullptr) return 2;

  Successes successes;
  SoakHandle handle(successes);
  auto client = std::make_unique<gw::KvrGatewayClient>();
  client->RegistHandle(&handle);
  if (!set_up(*client, port, o.subscriptions)) return 2;
  const std::set<long long> saved = saved_ids(*gateways.back(), o.subscriptions);
  if (static_cast<int>(saved.size()) != o.subscriptions) {
    std::fprintf(stderr, "relogin_soak: %zu distinct subscribe frames, not %d\n", saved.size(),
                 o.subscriptions);
    return 2;
  }

  std::mt19937 random(o.seed);
  std::uniform_int_distribution<int> pause(o.pause_min_ms, o.pause_max_ms);
  std::uniform_int_distribution<int> down(o.down_min_ms, o.down_max_ms);
  HostLogins logins(*client, successes, milliseconds(o.login_every_ms), o.seed + 1);
  logins.Start();

  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<Window> windows;
  int unrecovered = 0;
  // The pause before a restart runs from the last recovery, or from the last restart's ready
  // moment when that one is not waited for.
  Clock::time_point pause_from = Clock::now();
  for (int round = 1; round <= o.rounds; ++round) {
    Window w;
    w.round = round;
    w.pause_ms = pause(random);
    w.down_ms = down(random);
    // The last restart is always waited for, so that the soak ends recovered.
    w.waited = round == o.rounds || percent(random) >= o.early_percent;
    std::this_thread::sleep_until(pause_from + milliseconds(w.pause_ms));
    gateways.back()->Stop();
    if (!windows.empty()) {
      windows.back().end = gateways.back()->stopped_at();
      print_round(windows.back(), successes.All());
    }
    std::this_thread::sleep_for(milliseconds(w.down_ms));
    auto next = start_gateway(o, port, true);
    if (next == nullptr) break;
    gateways.push_back(std::move(next));
    w.ready = gateways.back()->ready_at();
    windows.push_back(w);
    pause_from = w.ready;
    if (!w.waited) continue;
    Success first{};
    if (successes.WaitFrom(w.ready, std::chrono::seconds(o.limit_s), &first)) {
      pause_from = first.at;
    } else {
      ++unrecovered;
      pause_from = Clock::now();
    }
  }

  // The last success's connection gets its bound before the soak ends.
  const milliseconds bound(2000 + o.subscriptions * o.sub_delay_ms);
  std::this_thread::sleep_for(bound + std::chrono::seconds(1));
  const Clock::time_point cutoff = Clock::now();
  if (!windows.empty()) {
    windows.back().end = cutoff;
    print_round(windows.back(), successes.All());
  }
  logins.Stop();
  client->Close();
  logins.Join();
  gateways.back()->Stop();

  std::vector<Connection> connections;
  for (size_t p = 0; p < gateways.size(); ++p) {
    const auto of_process =
        connections_of(p, gateways[p]->events(), std::min(gateways[p]->stopped_at(), cutoff));
    connections.insert(connections.end(), of_process.begin(), of_process.end());
  }
  std::vector<Success> during;
  std::vector<Clock::time_point> success_times;
  for (const Success& s : successes.All()) {
    if (!windows.empty() && s.at >= windows.front().ready && s.at < cutoff) {
      during.push_back(s);
      success_times.push_back(s.at);
    }
  }

  if (o.verbose) print_time_line(connections, during, saved, gateways.front()->ready_at());
  const SuccessKind reconnect = SuccessKind::kReconnect;
  const SuccessKind host_login = SuccessKind::kHostLogin;
  std::printf("restart -> OnReconnect: %s\n",
              describe(spread_of(recoveries(windows, during, &reconnect))).c_str());
  std::printf("restart -> host Login returned 0: %s\n",
              describe(spread_of(recoveries(windows, during, &host_login))).c_str());
  std::printf("restart -> first of the two: %s\n",
              describe(spread_of(recoveries(windows, during, nullptr))).c_str());
  if (o.mute_at > 0) {
    std::vector<double> silences;
    for (const auto& gateway : gateways) {
      const std::vector<double> of_process = silences_to_login(gateway->events());
      silences.insert(silences.end(), of_process.begin(), of_process.end());
    }
    std::printf("silence in a replay -> next connection logged in: %s\n",
                describe(spread_of(silences)).c_str());
  }
  int measured = 0;
  int unwaited_back = 0;
  for (const Window& w : windows) {
    measured += w.waited ? 1 : 0;
    if (!w.waited && first_success(w, during, nullptr) != nullptr) ++unwaited_back;
  }
  std::printf("measured restarts without recovery within %ds: %d of %d\n", o.limit_s, unrecovered,
              measured);
  std::printf("restarts not waited for: %d, back before the next restart: %d\n",
              static_cast<int>(windows.size()) - measured, unwaited_back);
  int logged_in = 0;
  int frames = 0;
  for (const Connection& c : connections) {
    logged_in += c.logged_in ? 1 : 0;
    frames += static_cast<int>(c.subscribes.size());
  }
  std::printf("data connections: %d logged in, %d subscribe frames, %d not of the saved ids\n",
              logged_in, frames, count_unsaved(connections, saved));
  const Duplicates duplicates = count_duplicates(connections);
  std::printf("duplicated subscriptions: %d (on %d connections)\n", duplicates.frames,
              duplicates.connections);
  const Losses losses = count_losses(connections, success_times, saved, bound);
  std::printf(
      "lost subscriptions: %d ids after %d of %d successes (%d complete, %d with no connection); "
      "the connection lived %.1fs: %d ids after %d; ended sooner by a restart: %d after %d, by "
      "the client's next login: %d after %d\n",
      losses.all().ids, losses.all().successes, losses.checked, losses.complete,
      losses.no_connection, seconds(bound), losses.lived.ids, losses.lived.successes,
      losses.by_restart.ids, losses.by_restart.successes, losses.by_client.ids,
      losses.by_client.successes);
  int reconnects = 0;
  for (const Success& s : during) reconnects += s.kind == SuccessKind::kReconnect ? 1 : 0;
  std::string results;
  for (const auto& [code, n] : logins.results()) {
    results += " " + std::to_string(code) + "x" + std::to_string(n);
  }
  std::printf("host logins (code x count):%s\n", results.empty() ? " none" : results.c_str());
  std::printf("OnReconnect: %d, OnNoConnections: %d, subscribe waits that ran out: %d\n",
              reconnects, handle.no_connections(), log->subscribe_timeouts());
  std::fflush(stdout);

  client.reset();
  gateways.clear();
  gw::fini_env();
  return 0;
}

}  // namespace
}  // namespace relogin_soak

int main(int argc, char** argv) {
  relogin_soak::Options options;
  if (!relogin_soak::parse_options(argc, argv, &options)) return 2;
  return relogin_soak::run(options);
}
