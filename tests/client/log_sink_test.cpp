// The host's log sink runs on a log thread of the library's own: no call that ends the library's
// threads waits for it, the lines come promptly and in the order written, also those written
// under a lock of the library's, the console and the file get every line at once from the
// writing thread, and fini_env and the process's exit hand on what is queued, bounded.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/client_test_support.h"
#include "client/locking_sink.h"
#include "kvr_gateway/client_factory.h"
#include "support/bounded_wait.h"
#include "support/child_environment.h"
#include "support/sanitizer_build.h"
#include "support/temp_dir.h"

namespace kvr_test {
namespace {

using Clock = std::chrono::steady_clock;

// Records every line with the time it came. It can be told to hold the lines it gets (each
// recorded first), to take `pause` over each, and to throw on a line holding a given text.
// Made by make_sink.
class RecordingSink : public gw::LogInterface {
 public:
  struct Line {
    std::string text;
    Clock::time_point came;
  };

  explicit RecordingSink(std::chrono::milliseconds pause = 0ms, std::string throw_on = "")
      : pause_(pause), throw_on_(std::move(throw_on)) {}

  void log(const std::string& text) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      lines_.push_back({text, Clock::now()});
      changed_.notify_all();
      if (holding_) {
        ++held_;
        changed_.notify_all();
        // Bounded: a failed test leaves no log thread held for good.
        changed_.wait_for(lock, 30s, [this] { return !holding_; });
      }
    }
    if (pause_ > 0ms) std::this_thread::sleep_for(pause_);
    if (!throw_on_.empty() && text.find(throw_on_) != std::string::npos) {
      throw std::runtime_error("the host's sink refused a line");
    }
  }

  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Whether a line came and is held in the sink, within `bound`.
  bool wait_held(std::chrono::milliseconds bound = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return held_ > 0; });
  }

  // When the first line holding `text` came; nothing when none came within `bound`.
  std::optional<Clock::time_point> wait_line(const std::string& text,
                                             std::chrono::milliseconds bound = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<Clock::time_point> came;
    size_t looked_at = 0;
    changed_.wait_for(lock, bound, [&] {
      for (; looked_at < lines_.size() && !came; ++looked_at) {
        if (lines_[looked_at].text.find(text) != std::string::npos) came = lines_[looked_at].came;
      }
      return came.has_value();
    });
    return came;
  }

  // The message parts of the lines that came, in their order.
  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Line& line : lines_) out.push_back(LogCapture::message_of(line.text));
    return out;
  }

  int count_containing(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Line& line : lines_) n += line.text.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  const std::chrono::milliseconds pause_;
  const std::string throw_on_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  bool holding_ = false;
  int held_ = 0;
};

// Stays inside `log` with its first line until released (bounded), having run `first` there;
// later lines pass. Tells whether that first call is under way, and how many lines came.
class HeldSink : public gw::LogInterface {
 public:
  explicit HeldSink(std::function<void()> first = nullptr) : first_(std::move(first)) {}

  void log(const std::string&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++calls_;
    if (entered_) return;
    entered_ = true;
    inside_ = true;
    lock.unlock();
    if (first_) first_();
    lock.lock();
    holding_ = true;
    changed_.notify_all();
    // Bounded: a failed test leaves no log thread held for good.
    changed_.wait_for(lock, 30s, [this] { return released_; });
    inside_ = false;
  }

  bool wait_holding(std::chrono::milliseconds bound = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return holding_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool inside() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inside_;
  }
  int calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  const std::function<void()> first_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool inside_ = false;
  bool holding_ = false;
  bool released_ = false;
  int calls_ = 0;
};

// A sink kept for the process: the log thread may still be inside it once another took its place.
template <typename Sink = RecordingSink, typename... Args>
Sink& make_sink(Args&&... args) {
  static auto* sinks = new std::deque<Sink>();
  return sinks->emplace_back(std::forward<Args>(args)...);
}

// Registers `sink` on a host thread while `held` is inside `log`, then releases it: the
// registration must return only once `held` has left `log`.
void expect_registration_waits_for(HeldSink& held, gw::LogInterface* sink, const char* what) {
  auto registration = std::async(std::launch::async, [&held, sink] {
    gw::regist_log_handle(sink);
    return held.inside();
  });
  EXPECT_EQ(registration.wait_for(500ms), std::future_status::timeout)
      << what << " returned while the sink it waits for was inside log";
  held.release();
  ready_or_exit(registration, 10s, what);
  EXPECT_FALSE(registration.get()) << what << " returned before the sink it waits for left log";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int count_in(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Polls the file, bounded, until it holds `text`; when it first did.
std::optional<Clock::time_point> wait_in_file(const std::filesystem::path& path,
                                              const std::string& text,
                                              std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    if (read_file(path).find(text) != std::string::npos) return Clock::now();
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

class LogSinkTest : public ClientTest {
 protected:
  void TearDown() override {
    gw::ZarqClientFactory::Uninstance();
    gw::close_file_log();
    gw::close_log_file();
    gw::regist_log_handle(&LogCapture::instance());  // the sink the other tests read
  }
};

// A host thread holds the lock its sink takes across a call that ends or waits for the library's
// threads, while those threads log (the receive thread every server heartbeat, each thread as it
// ends): every call returns, and as it would with a sink that takes no lock.
TEST_F(LogSinkTest, CallsReturnWhileTheSinkWaitsForALockTheHostHoldsAcrossThem) {
  ASSERT_EQ(gw::set_int_property_value("global_trace", 1), 0);
  ASSERT_EQ(gw::set_int_property_value("heartbeat_trace", 1), 0);
  struct Case {
    const char* name;
    const char* market;  // the data server's market options
    std::function<int(gw::ZarqClientInterface*)> call;
  };
  const Case cases[] = {
      {"Close", "",
       [](gw::ZarqClientInterface* c) {
         c->Close();
         return 0;
       }},
      {"Uninstance", "",
       [](gw::ZarqClientInterface*) {
         gw::ZarqClientFactory::Uninstance();
         return 0;
       }},
      {"Login on a logged-in client", "",
       [](gw::ZarqClientInterface* c) { return c->Login("user", "secret"); }},
      {"SubscribeAll", "sub:accept",
       [](gw::ZarqClientInterface* c) {
         model::SubscribeAll all;
         all.add_marketdatatypes(model::MD_TICK);
         return c->SubscribeAll(model::COVERAGE, &all);
       }},
      {"RequestPlayback", "pb:accept",
       [](gw::ZarqClientInterface* c) {
         return c->RequestPlayback({"A.SH"}, "20240101093000", "20240101150000", model::MD_TICK,
                                   model::FORWARD_EXRIGHTS, false);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gateway = start_data_server(data_script(c.market));
    gw::ZarqClientInterface* client =
        gw::ZarqClientFactory::Instance()->CreateClient(false, nullptr);
    ASSERT_NE(client, nullptr);
    client->RegistHandle(&handle_);
    ASSERT_EQ(client->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
    ASSERT_EQ(client->Login("user", "secret"), 0);

    static std::deque<LockingSink> sinks;
    LockingSink& sink = sinks.emplace_back("");
    std::unique_lock<std::mutex> held(sink.host_lock);
    gw::regist_log_handle(&sink);
    auto entered = sink.entered.get_future();
    ASSERT_EQ(entered.wait_for(10s), std::future_status::ready) << "no line came to the sink";
    auto call = std::async(std::launch::async, c.call, client);
    ready_or_exit(call, 10s, c.name);
    EXPECT_EQ(call.get(), 0);
    held.unlock();
    gw::regist_log_handle(&LogCapture::instance());
    gw::ZarqClientFactory::Uninstance();
  }
}

// A login to a server that never answers waits recv_wait_timeout (5 s) for the answer, holding
// the connection's lock: the line about its stream is in the file at once and reaches the sink
// within a second of that, while the login still waits; the login's lines come in their order.
TEST_F(LogSinkTest, LinesWrittenUnderALockOfTheLibrarysGoOutAtOnce) {
  ASSERT_EQ(gw::set_int_property_value("recv_wait_timeout", 5), 0);
  TempDir dir;
  ScopedChdir in(dir.path());
  gw::open_file_log();
  auto gateway = start_data_server("silent");
  auto& sink = make_sink();
  gw::regist_log_handle(&sink);
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(client.AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  const auto started = Clock::now();
  auto login = std::async(std::launch::async, [&] { return client.Login("user", "secret"); });
  const std::string line =
      "create stream to [127.0.0.1:" + std::to_string(gateway->port("d1")) + "] successfully!!!";
  const auto in_file =
      wait_in_file(dir.path() / ("pid_" + std::to_string(getpid()) + ".log"), line, 4s);
  ASSERT_TRUE(in_file.has_value()) << "not in the file 4 s into a login that waits 5 s";
  EXPECT_LT(*in_file - started, 2500ms) << "the file got the line late";
  const auto in_sink = sink.wait_line(line, 1s);
  ASSERT_TRUE(in_sink.has_value()) << "not in the sink a second after it was in the file";
  EXPECT_EQ(login.wait_for(0s), std::future_status::timeout) << "the login had already ended";
  ready_or_exit(login, 15s, "the login to a silent server");
  EXPECT_NE(login.get(), 0);
  const auto messages = sink.messages();
  const auto begin =
      std::find(messages.begin(), messages.end(), "begin to login data server by password!");
  const auto stream = std::find(messages.begin(), messages.end(), line);
  EXPECT_LT(begin, stream) << "the login's lines came out of their order";
}

// Two host threads take turns, each writing a line once the other's line is written: the sink
// gets them alternating, in one order for the process; a third thread's lines meanwhile all
// come, in their own order.
TEST_F(LogSinkTest, TheSinkGetsLinesInTheOrderTheyWereWritten) {
  auto& sink = make_sink();
  gw::regist_log_handle(&sink);
  constexpr int kTurns = 300;
  std::mutex turn_mutex;
  std::condition_variable turned;
  int turn = 0;  // even: ping's, odd: pong's
  auto player = [&](int parity, const char* name) {
    for (int i = 0; i < kTurns; ++i) {
      std::unique_lock<std::mutex> lock(turn_mutex);
      if (!turned.wait_for(lock, 10s, [&] { return turn % 2 == parity; })) return;
      gw::debug_print("%s %d", name, i);
      ++turn;
      turned.notify_all();
    }
  };
  std::thread ping(player, 0, "ping");
  std::thread pong(player, 1, "pong");
  std::thread burst([] {
    for (int i = 0; i < 2000; ++i) gw::debug_print("burst %d", i);
  });
  ping.join();
  pong.join();
  burst.join();
  gw::debug_print("last line");
  ASSERT_TRUE(sink.wait_line("last line").has_value());

  int next_turn = 0;
  int next_burst = 0;
  for (const std::string& message : sink.messages()) {
    const std::string expected_turn =
        std::string(next_turn % 2 == 0 ? "ping " : "pong ") + std::to_string(next_turn / 2);
    if (message.rfind("ping ", 0) == 0 || message.rfind("pong ", 0) == 0) {
      ASSERT_EQ(message, expected_turn);
      ++next_turn;
    } else if (message.rfind("burst ", 0) == 0) {
      ASSERT_EQ(message, "burst " + std::to_string(next_burst));
      ++next_burst;
    }
  }
  EXPECT_EQ(next_turn, 2 * kTurns);
  EXPECT_EQ(next_burst, 2000);
}

// fini_env returns once the lines queued before it are in the sink, even from a slow one.
TEST_F(LogSinkTest, FiniEnvHandsOnWhatIsQueued) {
  auto& sink = make_sink(50ms);
  gw::regist_log_handle(&sink);
  for (int i = 0; i < 20; ++i) gw::debug_print("queued %d", i);
  gw::fini_env();
  EXPECT_EQ(sink.count_containing("queued "), 20);
}

// A sink that does not return keeps neither fini_env nor a writer waiting for long; the lines
// written meanwhile come once it returns, also those written after fini_env.
TEST_F(LogSinkTest, ASinkThatDoesNotReturnHoldsNothingForLong) {
  auto& sink = make_sink();
  sink.hold();
  gw::regist_log_handle(&sink);
  auto first = std::async(std::launch::async, [] { gw::debug_print("first line"); });
  ASSERT_TRUE(sink.wait_held()) << "no line came to the sink";
  auto fini = std::async(std::launch::async, [] { gw::fini_env(); });
  // fini_env gives the sink 5 s; a fini that waited for it for ever would never end.
  EXPECT_EQ(fini.wait_for(15s), std::future_status::ready) << "fini_env waited for the sink";
  EXPECT_EQ(first.wait_for(1s), std::future_status::ready) << "the writer waited for the sink";
  gw::debug_print("after fini_env");
  sink.release();
  EXPECT_TRUE(sink.wait_line("after fini_env").has_value());
  ready_or_exit(fini, 30s, "fini_env");
  ready_or_exit(first, 30s, "the first line's writer");
}

// Lines that a sink holding up the log would make the queue grow beyond its bound with go to the
// console and the file only; the sink then gets one line that counts them, and every later line.
TEST_F(LogSinkTest, ASinkThatFallsBehindIsToldHowManyLinesItLost) {
  TempDir dir;
  ScopedChdir in(dir.path());
  gw::open_file_log();
  auto& sink = make_sink();
  sink.hold();
  gw::regist_log_handle(&sink);
  constexpr int kLines = 250;  // 100 KB each: more than the queue takes
  const std::string body(100 * 1024, 'x');
  auto writer = std::async(std::launch::async, [&] {
    for (int i = 0; i < kLines; ++i) gw::debug_print("big %d %s", i, body.c_str());
  });
  ready_or_exit(writer, 30s, "the writer while the sink held the log up");
  sink.release();
  ASSERT_TRUE(sink.wait_line(" log lines dropped for the sink").has_value()) << "no count line";
  gw::debug_print("after the loss");
  ASSERT_TRUE(sink.wait_line("after the loss").has_value());

  const std::string file = read_file(dir.path() / ("pid_" + std::to_string(getpid()) + ".log"));
  EXPECT_EQ(count_in(file, "DEBUG: big "), kLines) << "the file lost lines";
  const auto messages = sink.messages();
  int got = 0;
  int lost = -1;
  for (const std::string& message : messages) {
    if (message.rfind("big ", 0) == 0) {
      EXPECT_EQ(lost, -1) << "a line came after the count line";
      ++got;
    }
    const size_t at = message.find(" log lines dropped for the sink");
    if (at != std::string::npos) {
      EXPECT_EQ(lost, -1) << "a second count line";
      lost = std::stoi(message.substr(0, at));
    }
  }
  EXPECT_GT(got, 0);
  EXPECT_GT(lost, 0) << "no count line";
  EXPECT_EQ(got + lost, kLines);
  EXPECT_EQ(messages.back(), "after the loss");
  EXPECT_EQ(sink.count_containing("WARNING: " + std::to_string(lost) + " log lines dropped"), 1);
}

// A sink that throws ends neither the writer nor the log thread: the writer never sees it, the
// file says so, and later lines come.
TEST_F(LogSinkTest, ASinkThatThrowsIsReportedAndKeepsItsLines) {
  TempDir dir;
  ScopedChdir in(dir.path());
  gw::open_file_log();
  auto& sink = make_sink(0ms, "refuse me");
  gw::regist_log_handle(&sink);
  EXPECT_NO_THROW(gw::debug_print("refuse me"));
  gw::debug_print("the next line");
  EXPECT_TRUE(sink.wait_line("the next line").has_value());
  const auto in_file =
      wait_in_file(dir.path() / ("pid_" + std::to_string(getpid()) + ".log"),
                   "ERROR: the log sink failed on a line: the host's sink refused a line", 10s);
  EXPECT_TRUE(in_file.has_value()) << "the failure was not reported";
}

// Lines queued while one sink is held up go to the sink registered meanwhile (here by the held
// sink itself, whose registration cannot wait for it).
TEST_F(LogSinkTest, QueuedLinesGoToTheSinkCurrentWhenTheyAreHandedOn) {
  auto& second = make_sink();
  auto& first = make_sink<HeldSink>([&second] { gw::regist_log_handle(&second); });
  gw::regist_log_handle(&first);
  auto writer = std::async(std::launch::async, [] {
    gw::debug_print("held line");
    for (int i = 0; i < 5; ++i) gw::debug_print("queued line %d", i);
  });
  ASSERT_TRUE(first.wait_holding());
  EXPECT_EQ(writer.wait_for(5s), std::future_status::ready) << "the writer waited for the sink";
  first.release();
  ASSERT_TRUE(second.wait_line("queued line 4").has_value());
  EXPECT_EQ(first.calls(), 1) << "a line went to the sink replaced";
  EXPECT_EQ(second.count_containing("queued line"), 5);
  ready_or_exit(writer, 30s, "the writer");
}

// A registration on a host thread that replaces a sink inside `log` returns only once that sink
// has left it: the host may destroy the sink then. The later lines go to the new one.
TEST_F(LogSinkTest, ARegistrationReturnsOnceTheSinkItReplacedHasLeftLog) {
  auto& held = make_sink<HeldSink>();
  gw::regist_log_handle(&held);
  gw::debug_print("the line held in the sink");
  ASSERT_TRUE(held.wait_holding()) << "no line came to the sink";
  auto& next = make_sink();
  expect_registration_waits_for(held, &next, "a registration replacing the sink");
  gw::debug_print("after the registration");
  EXPECT_TRUE(next.wait_line("after the registration").has_value());
}

// A thread that may not wait replaces a sink that is inside `log`: the log thread from inside that
// sink (it would wait for itself), or a worker inside a callback (the sink may want a lock the
// callback's host code holds). It returns at once, and the wait is owed: the next registration
// on a host thread outside callbacks returns only once the sink replaced has left `log`.
TEST_F(LogSinkTest, ARegistrationThatMayNotWaitReturnsAtOnceAndTheNextOnePaysTheWait) {
  for (const bool from_callback : {false, true}) {
    SCOPED_TRACE(from_callback ? "a worker inside a callback" : "the log thread inside the sink");
    auto& next = make_sink();
    std::promise<void> replaced;
    const auto replace = [&] {
      gw::regist_log_handle(&next);
      replaced.set_value();
    };
    auto& held = make_sink<HeldSink>(from_callback ? std::function<void()>() : replace);
    gw::regist_log_handle(&held);
    gw::debug_print("the line held in the sink");
    std::atomic<bool> once{false};
    std::unique_ptr<TestGateway> gateway;
    std::optional<gw::KvrGatewayClient> client;
    if (from_callback) {
      ASSERT_TRUE(held.wait_holding()) << "no line came to the sink";
      handle_.set_on_market_data([&] {
        if (!once.exchange(true)) replace();
      });
      gateway = start_data_server(data_script("push:100000/rate:1000/push-at:login"));
      client.emplace();
      client->RegistHandle(&handle_);
      ASSERT_EQ(login(*client, *gateway), 0);
    }
    auto at_once = replaced.get_future();
    ready_or_exit(at_once, 10s, "a registration on a thread that may not wait");
    ASSERT_TRUE(held.wait_holding());
    expect_registration_waits_for(held, &LogCapture::instance(),
                                  "the next registration, which owes the wait");
    client.reset();
    handle_.set_on_market_data(nullptr);
  }
}

// The child of a fork writes no line and has no log thread, so its exit waits for none.
TEST_F(LogSinkTest, AForkedChildWritesNoLineAndExitsAtOnce) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe here: the forked child may hang";
#endif
  auto& sink = make_sink();
  gw::regist_log_handle(&sink);
  gw::debug_print("before the fork");
  ASSERT_TRUE(sink.wait_line("before the fork").has_value());
  std::fflush(nullptr);
  const auto forked = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    gw::debug_print("from the child");
    // Only the forking thread exists here: the parent's log thread is not the child's.
    std::exit(count_entries("/proc/self/task") == 1 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_TRUE(wait_child(child, 10s, &status)) << "the forked child did not end";
  // An exit that waited for a log thread would take the whole hand-on bound, 5 s.
  EXPECT_LT(Clock::now() - forked, 2500ms);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child had more than its own thread";
  gw::debug_print("after the fork");
  ASSERT_TRUE(sink.wait_line("after the fork").has_value());
  EXPECT_EQ(sink.count_containing("from the child"), 0);
}

// Runs the log host (tests/client/hosts/log_host.cpp) with `args` in `dir`; its wait status, or
// nothing when it did not end within 20 s (it is then killed).
std::optional<int> run_log_host(const std::vector<std::string>& args,
                                const std::filesystem::path& dir, pid_t* pid) {
  std::vector<std::string> argv = {KVR_LOG_HOST_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env =
      child_environment({std::string("ZARQ_VANTREL_ENCODE_KEY=") + kTestEncodeKey});
  const std::string folder = dir.string();
  std::vector<char*> argp = exec_pointers(argv);
  std::vector<char*> envp = exec_pointers(env);
  std::fflush(nullptr);
  *pid = fork();
  if (*pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  if (*pid < 0) return std::nullopt;
  int status = 0;
  if (!wait_child(*pid, 20s, &status)) return std::nullopt;
  return status;
}

// A host that aborts, or exits, 2 s into a login to a server that never answers: the lines the
// login wrote, under the connection's lock, are in the log file.
TEST_F(LogSinkTest, ALoginsLinesAreInTheFileWhenTheHostEndsDuringIt) {
  auto gateway = start_data_server("silent");
  const std::string port = std::to_string(gateway->port("d1"));
  for (const char* end : {"abort", "exit"}) {
    SCOPED_TRACE(end);
    TempDir dir;
    pid_t pid = -1;
    const auto status = run_log_host({"login-then-end", port, end}, dir.path(), &pid);
    ASSERT_TRUE(status.has_value()) << "the host did not end";
    if (std::string(end) == "abort") {
      ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << *status;
    } else {
      ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }
    const std::string file = read_file(dir.path() / ("pid_" + std::to_string(pid) + ".log"));
    EXPECT_NE(file.find("begin to login data server by password!"), std::string::npos) << file;
    EXPECT_NE(file.find("create stream to [127.0.0.1:" + port + "] successfully!!!"),
              std::string::npos)
        << file;
  }
}

// A host that exits with lines queued for a slow sink: they all reach it first. One whose sink
// never returns still ends, after the bounded wait.
TEST_F(LogSinkTest, TheProcessesExitHandsOnWhatIsQueuedBounded) {
  struct Case {
    const char* sink;
    int lines;  // what the sink's file holds after the exit
  };
  for (const Case& c : {Case{"slow", 20}, Case{"stuck", 1}}) {
    SCOPED_TRACE(c.sink);
    TempDir dir;
    const auto sink_file = dir.path() / "sink.txt";
    pid_t pid = -1;
    const auto status =
        run_log_host({"exit-with-sink", sink_file.string(), c.sink}, dir.path(), &pid);
    ASSERT_TRUE(status.has_value()) << "the host did not end";
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(count_in(read_file(sink_file), "DEBUG: host line "), c.lines);
  }
}

}  // namespace
}  // namespace kvr_test
