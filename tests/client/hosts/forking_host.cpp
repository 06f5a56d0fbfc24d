// A C++ host that forks every few milliseconds while its other threads are inside the library,
// each child calling what those threads were calling: no child may wait for a lock that one of
// them held at the fork. A child that has not ended 5 s after its fork hung (its alarm ends it;
// the host kills one still there after 10 s).
//
//   kvr_forking_host MODE ROUNDS
//
//   instance       the parent never sets up; its threads call both factories' Instance and
//                  Uninstance all the time. Each child sets up, calls Instance and CreateClient of
//                  both factories (a client each) and ends its set-up.
//   holds-mutex    the same child; meanwhile a thread of the parent holds each factory's mutex
//                  across calls and sleeps, and every other fork is made while the forking thread
//                  itself holds both mutexes.
//   sink           the parent never sets up and registers a sink; its threads log all the time.
//                  Each child sets up and logs a line, which the sink must get within 3 s.
//   encode-key     the parent is set up; its threads set the encode key all the time, through
//                  set_encode_key and through each factory. Each child sets it once each way.
//   conversions    the parent is set up; its threads convert between UTF-8 and GB2312 all the
//                  time. Each child converts once each way and checks the text.
//   host-client    the parent never sets up and makes a client itself; its threads call that
//                  client's operations all the time (each refused: no set-up). Each child sets
//                  up and calls each operation of the parent's client once, which returns
//                  ERR_START_HANDLE_THREAD (or nothing) at once, closes and destroys it, and ends
//                  its set-up.
//   slow-console   the parent never set up; its console (line-buffered standard output) is a
//                  pipe that nobody reads, full. One thread sets up (init_env writes a console
//                  line); while it waits for room in the pipe, another thread forks ROUNDS times:
//                  no fork may wait for that write.
//
// Exit code 0 when every child ended with every check held; else a line on standard error per
// failed child, naming the call it was in.
#include <ace/Recursive_Thread_Mutex.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"

namespace gw = com::zarq::kvr::gateway;

namespace {

// Shared with the children: the call the child began last.
char* g_step = nullptr;

void step(const char* name) { std::snprintf(g_step, 64, "%s", name); }

std::atomic<bool> g_stop{false};

void sleep_us(int us) { usleep(static_cast<useconds_t>(us)); }

// "中文" in both encodings.
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kGb2312 = "\xD6\xD0\xCE\xC4";

// Counts the lines that carry this process's mark; takes no lock, so that the copy a child
// inherits works whatever the parent's log thread was doing at the fork.
class MarkSink : public gw::LogInterface {
 public:
  void log(const std::string& line) override {
    if (line.find(mark_) != std::string::npos) seen_.fetch_add(1);
  }
  void set_mark(const std::string& mark) {
    std::snprintf(mark_, sizeof mark_, "%s", mark.c_str());
    seen_.store(0);
  }
  int seen() const { return seen_.load(); }

 private:
  char mark_[64] = "no mark yet";
  std::atomic<int> seen_{0};
};

MarkSink* g_sink = nullptr;

// The client the parent made itself, before every fork.
gw::KvrGatewayClient* g_client = nullptr;

// A child's set-up and its factory calls, as a host whose parent never set up makes them.
int child_creates_clients() {
  int failures = 0;
  step("init_env");
  gw::init_env();
  gw::close_cout_log();
  step("ClientFactory::Instance");
  gw::ClientFactory* factory = gw::ClientFactory::Instance();
  step("ClientFactory::CreateClient");
  failures += factory == nullptr || factory->CreateClient(false, nullptr) == nullptr;
  step("ZarqClientFactory::Instance");
  gw::ZarqClientFactory* zarq = gw::ZarqClientFactory::Instance();
  step("ZarqClientFactory::CreateClient");
  failures += zarq == nullptr || zarq->CreateClient(false, nullptr) == nullptr;
  step("ClientFactory::Uninstance");
  gw::ClientFactory::Uninstance();
  step("ZarqClientFactory::Uninstance");
  gw::ZarqClientFactory::Uninstance();
  step("fini_env");
  failures += !gw::try_fini_env();
  return failures;
}

int child_logs_to_sink() {
  // Before any line of the child's: its log thread starts with its first line.
  const std::string mark = "child line of " + std::to_string(getpid());
  g_sink->set_mark(mark);
  step("init_env");
  gw::init_env();
  gw::close_cout_log();
  step("debug_print");
  gw::debug_print("%s", mark.c_str());
  step("the sink's line");
  int waited = 0;
  for (; g_sink->seen() == 0 && waited < 3000; ++waited) sleep_us(1000);
  if (g_sink->seen() == 0) std::fprintf(stderr, "forking_host: the child's sink got no line\n");
  const int failures = g_sink->seen() == 0;
  step("fini_env");
  gw::fini_env();
  return failures;
}

int child_uses_the_parents_client() {
  namespace model = com::zarq::kvr::vantrel::model;
  int failures = 0;
  step("init_env");
  gw::init_env();
  gw::close_cout_log();
  const auto refused = [&failures](const char* name, const std::function<int()>& call) {
    step(name);
    const int ret = call();
    if (ret != gw::ERR_START_HANDLE_THREAD) {
      std::fprintf(stderr, "forking_host: %s on the parent's client gave %d\n", name, ret);
      ++failures;
    }
  };
  refused("AddServerInfo", [] { return g_client->AddServerInfo("127.0.0.1", 1); });
  refused("Login", [] { return g_client->Login("user", "secret"); });
  refused("SubscribeAll", [] {
    model::SubscribeAll all;
    return g_client->SubscribeAll(model::ADD, &all);
  });
  refused("RedoSubscribe", [] { return g_client->RedoSubscribe(); });
  step("set_handle_pool_thread_count");
  g_client->set_handle_pool_thread_count(2);
  step("Close");
  g_client->Close();
  step("the client's destruction");
  delete g_client;
  step("fini_env");
  failures += !gw::try_fini_env();
  return failures;
}

int child_sets_encode_key() {
  int failures = 0;
  step("set_encode_key");
  failures += !gw::set_encode_key("0123456789abcdef");
  step("ClientFactory::SetEncodeKey");
  gw::ClientFactory::Instance()->SetEncodeKey(
      reinterpret_cast<const unsigned char*>("fedcba9876543210"));
  step("ZarqClientFactory::SetEncodeKey");
  gw::ZarqClientFactory::Instance()->SetEncodeKey(
      reinterpret_cast<const unsigned char*>("0123456789ABCDEF0123456789ABCDEF"));
  return failures;
}

int child_converts() {
  int failures = 0;
  step("utf8_to_gb2312");
  failures += gw::utf8_to_gb2312(kUtf8) != kGb2312;
  step("gb2312_to_utf8");
  failures += gw::gb2312_to_utf8(kGb2312) != kUtf8;
  return failures;
}

// The parent's threads for each mode.
std::vector<std::function<void()>> parent_loops(const std::string& mode) {
  if (mode == "instance") {
    return {[] {
              while (!g_stop.load()) gw::ClientFactory::Instance();
            },
            [] {
              while (!g_stop.load()) gw::ZarqClientFactory::Instance();
            },
            [] {
              while (!g_stop.load()) {
                gw::ClientFactory::Uninstance();
                gw::ZarqClientFactory::Uninstance();
              }
            }};
  }
  if (mode == "holds-mutex") {
    const auto hold = [](ACE_Recursive_Thread_Mutex& mutex, auto factory) {
      while (!g_stop.load()) {
        mutex.acquire();
        // A call under the held mutex, then a long stretch of the host's own.
        factory()->CreateClient(false, nullptr);
        sleep_us(1000);
        mutex.release();
        sleep_us(100);
      }
    };
    return {[hold] { hold(gw::get_factory_mutex(), gw::ClientFactory::Instance); },
            [hold] { hold(gw::get_zarq_factory_mutex(), gw::ZarqClientFactory::Instance); }};
  }
  if (mode == "sink") {
    const auto logs = [] {
      while (!g_stop.load()) {
        gw::debug_print("a parent's line");
        sleep_us(20);
      }
    };
    return {logs, logs};
  }
  if (mode == "encode-key") {
    return {[] {
              while (!g_stop.load()) {
                gw::set_encode_key("0123456789abcdef");
                gw::set_encode_key("0123456789abcdef01234567");
              }
            },
            [] {
              while (!g_stop.load()) {
                gw::ClientFactory::Instance()->SetEncodeKey(
                    reinterpret_cast<const unsigned char*>("0123456789ABCDEF0123456789ABCDEF"));
              }
            }};
  }
  if (mode == "host-client") {
    namespace model = com::zarq::kvr::vantrel::model;
    return {[] {
              while (!g_stop.load()) g_client->AddServerInfo("127.0.0.1", 1);
            },
            [] {
              while (!g_stop.load()) g_client->Login("user", "secret");
            },
            [] {
              model::SubscribeAll all;
              while (!g_stop.load()) g_client->SubscribeAll(model::ADD, &all);
            },
            [] {
              while (!g_stop.load()) g_client->Close();
            }};
  }
  if (mode == "conversions") {
    const auto converts = [] {
      while (!g_stop.load()) gw::gb2312_to_utf8(gw::utf8_to_gb2312(kUtf8));
    };
    return {converts, converts, converts};
  }
  return {};
}

// What the child of `mode` does, and whether its parent sets up first.
std::function<int()> child_of(const std::string& mode) {
  if (mode == "instance" || mode == "holds-mutex") return child_creates_clients;
  if (mode == "sink") return child_logs_to_sink;
  if (mode == "encode-key") return child_sets_encode_key;
  if (mode == "conversions") return child_converts;
  if (mode == "host-client") return child_uses_the_parents_client;
  return nullptr;
}

bool parent_sets_up(const std::string& mode) {
  return mode == "encode-key" || mode == "conversions";
}

// Waits for `child`, killing it past 10 s; true when it exited with 0.
bool child_ended_well(pid_t child, int round) {
  int status = 0;
  bool ended = false;
  for (int waited = 0; child > 0 && waited < 10000 && !ended; ++waited) {
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended) sleep_us(1000);
  }
  if (child > 0 && !ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  const char* how = child <= 0                                           ? "was not made"
                    : !ended                                             ? "did not end"
                    : WIFEXITED(status)                                  ? "failed a check"
                    : WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "hung"
                                                                         : "was ended by a signal";
  std::fprintf(stderr, "forking_host: round %d: the child %s, last in %s\n", round, how, g_step);
  return false;
}

// Whether thread `tid` of this process waits for room in a pipe ("0": running, or the system
// does not tell).
bool waits_in_pipe_write(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/wchan");
  std::string where;
  return in >> where && where.find("pipe_write") != std::string::npos;
}

int fork_beside_blocked_console(int rounds) {
  int console[2];
  if (pipe(console) != 0) return 2;
  const int saved_stdout = dup(STDOUT_FILENO);
  dup2(console[1], STDOUT_FILENO);
  close(console[1]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Full: the next console line waits for room.
  fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
  const char block[512] = {};
  while (write(STDOUT_FILENO, block, sizeof block) > 0) {
  }
  fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) & ~O_NONBLOCK);
  std::atomic<pid_t> setter_tid{0};
  std::thread setter([&setter_tid] {
    setter_tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    gw::init_env();
  });
  // Where the system does not tell, the forks come after a while.
  bool blocked = false;
  for (int waited = 0; waited < 5000 && !blocked; waited += 10) {
    sleep_us(10000);
    blocked = setter_tid.load() != 0 && waits_in_pipe_write(setter_tid.load());
  }
  if (!blocked) {
    std::fprintf(stderr, "forking_host: init_env was not seen waiting for the console\n");
  }
  std::atomic<int> forked{0};
  std::thread forker([&forked, rounds] {
    for (int round = 0; round < rounds; ++round) {
      const pid_t child = fork();
      if (child == 0) _exit(0);
      waitpid(child, nullptr, 0);
      forked.fetch_add(1);
    }
  });
  int waited = 0;
  for (; forked.load() < rounds && waited < 5000; ++waited) sleep_us(1000);
  const bool forks_went_on = forked.load() == rounds;
  if (!forks_went_on) {
    std::fprintf(stderr, "forking_host: %d of %d forks waited for a console write\n",
                 rounds - forked.load(), rounds);
  }
  // The console is read to its end: the set-up and the forks go on.
  std::thread reader([fd = console[0]] {
    char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  setter.join();
  forker.join();
  std::fflush(stdout);
  dup2(saved_stdout, STDOUT_FILENO);
  close(saved_stdout);
  reader.join();
  gw::fini_env();
  return forks_went_on ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const int rounds = std::atoi(argv[2]);
  if (mode == "slow-console" && rounds > 0) return fork_beside_blocked_console(rounds);
  const std::function<int()> child_work = child_of(mode);
  if (!child_work || rounds <= 0) return 2;
  g_step = static_cast<char*>(
      mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (g_step == MAP_FAILED) return 2;
  const bool set_up = parent_sets_up(mode);
  if (set_up) {
    gw::init_env();
    gw::close_cout_log();
  }
  // Never destroyed in the parent: its threads use it until the process exits. Their refusals'
  // lines stay off the console.
  if (mode == "host-client") {
    gw::close_cout_log();
    g_client = new gw::KvrGatewayClient();
  }
  if (mode == "sink") {
    g_sink = new MarkSink();  // never destroyed: the log thread may be inside it at exit
    gw::close_cout_log();
    gw::regist_log_handle(g_sink);
  }
  std::vector<std::thread> threads;
  for (auto& loop : parent_loops(mode)) threads.emplace_back(loop);
  int failed = 0;
  unsigned int seed = 11;
  for (int round = 0; round < rounds; ++round) {
    sleep_us(static_cast<int>(rand_r(&seed) % 3000));
    // Every other fork of holds-mutex is made holding both factories' mutexes.
    const bool forker_holds = mode == "holds-mutex" && round % 2 == 1;
    if (forker_holds) {
      gw::get_factory_mutex().acquire();
      gw::get_zarq_factory_mutex().acquire();
    }
    step("fork");
    std::fflush(nullptr);  // else the child's exit writes the parent's pending output again
    const pid_t child = fork();
    if (child == 0) {
      alarm(5);
      const int failures = child_work();
      step("exit");
      // The child of a set-up parent ends as the header asks of it; the other ends as any
      // process does.
      if (set_up) _exit(failures == 0 ? 0 : 4);
      std::exit(failures == 0 ? 0 : 4);
    }
    if (forker_holds) {
      gw::get_zarq_factory_mutex().release();
      gw::get_factory_mutex().release();
    }
    failed += !child_ended_well(child, round);
  }
  g_stop.store(true);
  for (auto& t : threads) t.join();
  if (set_up) gw::fini_env();
  std::printf("%d of %d children failed\n", failed, rounds);
  return failed == 0 ? 0 : 1;
}
