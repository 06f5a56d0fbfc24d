// close_cycle_soak: what a host's life cycle of clients and sessions leaves on the heap. A host on
// the public headers runs N cycles against a data server of the test gateway that pushes what
// is subscribed:
//   - the factory's client, held by a lease (its handler and the data server set once): login,
//     a subscription, then a Close from the handler's OnMarketData, then
//     ClientFactory::Uninstance;
//   - a session of its own (NetWrapper): login, then delete.
// With --alone a cycle is the client's login, subscription and Close from OnMarketData only, on
// one client that lives through every cycle: each cycle's subscription stays saved (a client's
// saved subscriptions are only appended to while it lives, and replayed at each login), so that
// heap grows by one saved subscription a cycle until the client goes.
// Every --every cycles it prints the heap in use (mallinfo2: small blocks, and blocks mapped
// alone), the resident memory, the open descriptors and the threads, and at the end the growth
// per cycle from the first line printed to the last. The gateway runs in a child process, so
// that its event lines, which the tests' launcher keeps, do not count. It measures and judges
// nothing: the exit code is 0 unless a cycle fails (1) or the set-up fails (2).
// A plain program, not a Google Benchmark (its figure is a slope over hundreds of cycles), and
// not run by scripts/run-benchmarks.sh. Run it from the source folder after a build, e.g.
//   build/bench/close_cycle_soak --cycles 500 --every 50
//   build/bench/close_cycle_soak --cycles 200 --every 50 --alone
// What grows is found by a heap profiler's report of two runs of different lengths, each left
// with --leave, e.g.
//   heaptrack -o /tmp/c50 build/bench/close_cycle_soak --cycles 50 --leave
//   heaptrack -o /tmp/c200 build/bench/close_cycle_soak --cycles 200 --leave
//   heaptrack_print -f /tmp/c200.zst -d /tmp/c50.zst --print-leaks 1
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MDSubscribe.pb.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/client_lease.h"
#include "kvr_gateway/kvr_gateway.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/net_wrapper.h"
#include "kvr_gateway/settings.h"
#include "soak_options.h"
#include "support/proc_entries.h"
#include "support/test_gateway.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

namespace close_cycle_soak {
namespace {

struct Options {
  int cycles = 500;
  int every = 50;
  int rate = 1000;  // records a second the data server pushes
  bool alone = false;
  bool leave = false;
  bool sink = false;
};

constexpr const char* kUsage =
    "usage: close_cycle_soak [--cycles N] [--every K] [--rate R] [--alone] [--sink] [--leave]\n"
    "  --cycles N  cycles to run (default 500)\n"
    "  --every K   a line of figures every K cycles (default 50)\n"
    "  --rate R    records a second the data server pushes once subscribed (default 1000)\n"
    "  --alone     a cycle is one client's login, subscription and Close from its callback,\n"
    "              on the same client every cycle (default: the whole cycle above)\n"
    "  --sink      the library's log lines go to a sink of the host's, which counts them\n"
    "  --leave     exit after the last line ending nothing, so that a heap profiler's report of\n"
    "              what was never freed holds what the cycles left in use\n";

// False with a message on standard error when an option is unknown or out of range.
bool parse_options(int argc, char** argv, Options* o) {
  using soak_options::parse_int;
  using soak_options::Value;
  return soak_options::parse(
      argc, argv, "close_cycle_soak", kUsage, {"--alone", "--sink", "--leave"},
      [o](const std::string& flag) {
        (flag == "--alone" ? o->alone : flag == "--sink" ? o->sink : o->leave) = true;
      },
      [o](const std::string& option, const std::string& value) {
        bool ok = true;
        if (option == "--cycles") {
          ok = parse_int(value, 1, &o->cycles);
        } else if (option == "--every") {
          ok = parse_int(value, 1, &o->every);
        } else if (option == "--rate") {
          ok = parse_int(value, 1, &o->rate);
        } else {
          return Value::kUnknownOption;
        }
        return ok ? Value::kTaken : Value::kBad;
      });
}

// Closes its client from OnMarketData once armed, and tells the host it did.
// Threads: OnMarketData on the client's workers; Arm and WaitClosed on the host's thread.
class ClosingHandle : public gw::MessageHandle {
 public:
  void OnMarketData(const model::MarketData&) override {
    gw::ClientInterface* client = armed_.exchange(nullptr);
    if (client == nullptr) return;
    client->Close();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++closes_;
    }
    closed_.notify_all();
  }
  void OnLoginSuccess() override {}
  void OnLoginFailed(int, const std::string&) override {}

  void Arm(gw::ClientInterface* client) { armed_.store(client); }
  // Whether a callback closed the client since `before` closes, waiting up to 20 s for it.
  bool WaitClosed(int before) {
    std::unique_lock<std::mutex> lock(mutex_);
    return closed_.wait_for(lock, std::chrono::seconds(20), [&] { return closes_ > before; });
  }
  int closes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
  }

 private:
  std::atomic<gw::ClientInterface*> armed_{nullptr};
  mutable std::mutex mutex_;
  std::condition_variable closed_;
  int closes_ = 0;
};

// Counts the library's log lines.
// Threads: log() on the library's log thread.
class CountingLog : public gw::LogInterface {
 public:
  void log(const std::string&) override { lines_.fetch_add(1); }
  long lines() const { return lines_.load(); }

 private:
  std::atomic<long> lines_{0};
};

// The session's handler: nothing to do.
class QuietHandle : public gw::MessageHandle {
 public:
  void OnLoginSuccess() override {}
  void OnLoginFailed(int, const std::string&) override {}
};

// The factory's client, held, with its handler and the data server; empty (with a message) when
// it could not be made or refused the server.
gw::ClientLease factory_client(ClosingHandle& handle, int port) {
  gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
  auto* client = dynamic_cast<gw::ZarqClientInterface*>(lease.get());
  if (client == nullptr || client->AddServerInfo("127.0.0.1", port) != 0) {
    std::fprintf(stderr, "close_cycle_soak: no client, or it refused the data server\n");
    return gw::ClientLease();
  }
  client->RegistHandle(&handle);
  return lease;
}

// The client's login, a subscription to what the server pushes, and a Close from the callback
// of a pushed record; false (with a message) when a step failed.
bool client_cycle(gw::ClientInterface* client, ClosingHandle& handle) {
  auto* zarq = dynamic_cast<gw::ZarqClientInterface*>(client);
  const int login = zarq != nullptr ? zarq->Login("soak", "secret") : -1;
  if (login != 0) {
    std::fprintf(stderr, "close_cycle_soak: the client's login failed: %d\n", login);
    return false;
  }
  const int closes = handle.closes();
  handle.Arm(client);
  model::SubscribeByID by_id;
  model::SubscribeByIDDetail* detail = by_id.add_subscribebyiddetails();
  detail->set_zarqsecurityid("600000.SH");
  detail->add_marketdatatypes(model::MD_TICK);
  const int subscribed = client->SubscribeByID(model::ADD, &by_id);
  // A record may close the client before the answer is taken: the subscription then fails.
  if (!handle.WaitClosed(closes)) {
    std::fprintf(stderr, "close_cycle_soak: no record closed the client (subscription: %d)\n",
                 subscribed);
    return false;
  }
  return true;
}

// A session of the host's own: login, then delete.
bool session_cycle(int port) {
  QuietHandle handle;
  auto session = std::make_unique<gw::NetWrapper>(false);
  session->SetHandle(&handle);
  if (session->AddServerInfo("127.0.0.1", port) != 0) return false;
  const int login = session->Login("soak", "secret");
  if (login != 0) {
    std::fprintf(stderr, "close_cycle_soak: the session's login failed: %d\n", login);
    return false;
  }
  return true;
}

struct Figures {
  double heap_kb = 0;
  double rss_kb = 0;
  int fds = 0;
  int threads = 0;
};

Figures figures() {
  const struct mallinfo2 info = mallinfo2();
  Figures f;
  f.heap_kb = static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  statm >> pages >> pages;
  f.rss_kb = pages * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
  f.fds = kvr_test::count_entries("/proc/self/fd");
  f.threads = kvr_test::count_entries("/proc/self/task");
  return f;
}

// The test gateway, run by a child process of its own: TestGateway keeps every event line the
// gateway writes (a few hundred bytes for each connection and each subscription), which would
// grow this process's heap by more than the cycles do.
// Threads: made and destroyed on one thread, before any thread of the library runs.
class GatewayChild {
 public:
  // The data server "d1" serving `script`; port() is 0 when it did not start.
  explicit GatewayChild(const std::string& script) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ends[0]);
      Serve(ends[1], script);
    }
    close(ends[1]);
    link_ = ends[0];
    if (pid_ < 0 || read(link_, &port_, sizeof port_) != sizeof port_) port_ = 0;
  }
  // Closing the link ends the child, which stops its gateway.
  ~GatewayChild() {
    if (link_ >= 0) close(link_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  GatewayChild(const GatewayChild&) = delete;
  GatewayChild& operator=(const GatewayChild&) = delete;

  int port() const { return port_; }

 private:
  // The child: the gateway's port to the parent, then serves until the parent closes the link
  // (or dies), and leaves without the parent's exit handlers.
  [[noreturn]] static void Serve(int link, const std::string& script) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    {
      kvr_test::TestGateway gateway({"--server", "d1:plain:" + script});
      const int port = gateway.ready() ? gateway.port("d1") : 0;
      char byte = 0;
      if (write(link, &port, sizeof port) == sizeof port) {
        while (read(link, &byte, 1) > 0) {
        }
      }
    }
    _exit(0);
  }

  pid_t pid_ = -1;
  int link_ = -1;
  int port_ = 0;
};

int run(const Options& o) {
  // Before anything starts a thread: the child is a copy of this process.
  GatewayChild gateway("data-login,market=push:100000000/rate:" + std::to_string(o.rate) +
                       "/beat:500");
  const int port = gateway.port();
  if (port == 0) {
    std::fprintf(stderr, "close_cycle_soak: the test gateway did not start\n");
    return 2;
  }
  setenv("ZARQ_VANTREL_ENCODE_KEY", "0123456789abcdef", 1);
  gw::close_cout_log();
  gw::init_env();
  // Never destroyed: the library may write a line until the process ends.
  auto* sink = o.sink ? new CountingLog() : nullptr;
  if (sink != nullptr) gw::regist_log_handle(sink);
  const std::pair<const char*, int> settings[] = {
      {"connect_wait_time", 2},       {"send_wait_timeout", 2},
      {"recv_wait_timeout", 2},       {"recv_n_timeout", 1},
      {"heartbeat_sleep_time", 1},    {"server_heartbeat_timeout", 3},
      {"login_try_count", 1},         {"subscribe_response_message_wait_time", 2},
      {"subscribe_try_count", 2},     {"thread_pool_init_size", 2},
      {"thread_sleep_time", 1000},    {"response_callback", 0},
      {"compress_switch", 0},
  };
  for (const auto& [name, value] : settings) {
    if (gw::set_int_property_value(name, value) != 0) {
      std::fprintf(stderr, "close_cycle_soak: the library refused %s=%d\n", name, value);
      return 2;
    }
  }
  std::printf("cycles=%d every=%d rate=%d sink=%s %s\n", o.cycles, o.every, o.rate,
              o.sink ? "yes" : "no",
              o.alone ? "alone (one client: login, subscribe, Close from a callback)"
                      : "whole (lease: login, subscribe, Close from a callback; Uninstance; "
                        "session: login, delete)");
  std::printf("%8s %12s %10s %5s %8s\n", "cycle", "heap_kB", "rss_kB", "fds", "threads");
  std::fflush(stdout);

  ClosingHandle handle;
  gw::ClientLease kept;  // --alone: one client through every cycle
  Figures first;
  int first_cycle = 0;
  Figures last;
  int last_cycle = 0;
  for (int cycle = 1; cycle <= o.cycles; ++cycle) {
    bool ok = true;
    if (o.alone) {
      if (!kept) kept = factory_client(handle, port);
      ok = kept && client_cycle(kept.get(), handle);
    } else {
      {
        gw::ClientLease lease = factory_client(handle, port);
        ok = lease && client_cycle(lease.get(), handle);
      }
      gw::ClientFactory::Uninstance();
      ok = ok && session_cycle(port);
    }
    if (!ok) {
      std::fprintf(stderr, "close_cycle_soak: cycle %d failed\n", cycle);
      return 1;
    }
    if (cycle % o.every != 0) continue;
    last = figures();
    last_cycle = cycle;
    if (first_cycle == 0) {
      first = last;
      first_cycle = cycle;
    }
    std::printf("%8d %12.0f %10.0f %5d %8d\n", cycle, last.heap_kb, last.rss_kb, last.fds,
                last.threads);
    std::fflush(stdout);
  }
  if (last_cycle > first_cycle) {
    const double cycles = last_cycle - first_cycle;
    std::printf("from cycle %d to %d: heap %+.3f kB a cycle, rss %+.3f kB a cycle\n", first_cycle,
                last_cycle, (last.heap_kb - first.heap_kb) / cycles,
                (last.rss_kb - first.rss_kb) / cycles);
  }
  if (sink != nullptr) std::printf("log lines the sink took: %ld\n", sink->lines());
  std::fflush(stdout);
  if (o.leave) std::exit(0);
  kept = gw::ClientLease();
  gw::ClientFactory::Uninstance();
  gw::fini_env();
  return 0;
}

}  // namespace
}  // namespace close_cycle_soak

int main(int argc, char** argv) {
  close_cycle_soak::Options options;
  if (!close_cycle_soak::parse_options(argc, argv, &options)) return 2;
  return close_cycle_soak::run(options);
}
