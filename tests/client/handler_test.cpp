// The client's handler is one record that every thread calling the host reads: once RegistHandle
// has returned (outside callbacks), the handler it replaced is called no more, on the workers
// too, and the records go to the handler registered now.
#include <atomic>
#include <future>
#include <thread>

#include "client/client_test_support.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/client_lease.h"
#include "kvr_gateway/detail/record_run_hook.h"
#include "support/bounded_wait.h"
#include "support/sanitizer_build.h"

namespace kvr_test {
namespace {

// A handler that counts what reaches it, and every call that reaches it once retired: a handler
// the host has let go of. It hears the worker's runs too, as the front ends' handlers do, and
// notes a run that ends on it inside one of its own records' callbacks.
class GuardedHandle : public gw::MessageHandle, public gw::RecordRunHook {
 public:
  // From now on every call is one too many.
  void retire() { retired_.store(true); }

  int records() const { return records_.load(); }
  int late() const { return late_.load(); }
  int runs_begun() const { return runs_begun_.load(); }
  int runs_open() const { return runs_begun_.load() - runs_ended_.load(); }
  // Calls under way now, on any thread.
  int inside() const { return inside_.load(); }
  // Runs ended on this handler while the same thread was inside its OnMarketData.
  int runs_ended_inside_a_record() const { return runs_ended_inside_.load(); }
  int subscribe_answers() const { return answers_.load(); }

  bool wait_records(int n, std::chrono::milliseconds bound = 10s) const {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (records() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Run inside the first OnMarketData; inside the first OnMarketData that comes in a run of this
  // handler on the worker; inside OnLoginSuccess.
  std::function<void()> on_first_record;
  std::function<void()> on_record_in_run;
  std::function<void()> on_login_success;

  void OnMarketData(const model::MarketData&) override {
    const Call call(*this);
    const Record record(this);
    if (records_.fetch_add(1) == 0 && on_first_record) on_first_record();
    if (t_open_run_ == this && !record_in_run_seen_.exchange(true) && on_record_in_run) {
      on_record_in_run();
    }
    // A little work, so that records wait in the workers' queues and form runs.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  void OnSubscribeResponse(const model::MDSubscribeResponse&) override {
    const Call call(*this);
    answers_.fetch_add(1);
  }
  void OnLoginSuccess() override {
    const Call call(*this);
    if (on_login_success) on_login_success();
  }
  void OnRunBegin() override {
    const Call call(*this);
    runs_begun_.fetch_add(1);
    t_open_run_ = this;
  }
  void OnRunEnd() override {
    const Call call(*this);
    runs_ended_.fetch_add(1);
    if (t_open_run_ == this) t_open_run_ = nullptr;
    if (t_record_ == this) runs_ended_inside_.fetch_add(1);
  }

 private:
  // One call: counted late once retired, and under way for its scope.
  class Call {
   public:
    explicit Call(GuardedHandle& handle) : handle_(handle) {
      if (handle_.retired_.load()) handle_.late_.fetch_add(1);
      handle_.inside_.fetch_add(1);
    }
    ~Call() { handle_.inside_.fetch_sub(1); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    GuardedHandle& handle_;
  };
  // The handler whose OnMarketData the thread is inside, for the scope.
  class Record {
   public:
    explicit Record(const GuardedHandle* handle) : outer_(t_record_) { t_record_ = handle; }
    ~Record() { t_record_ = outer_; }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

   private:
    const GuardedHandle* const outer_;
  };

  static thread_local const GuardedHandle* t_record_;
  static thread_local const GuardedHandle* t_open_run_;

  std::atomic<bool> retired_{false};
  std::atomic<int> records_{0};
  std::atomic<int> late_{0};
  std::atomic<int> inside_{0};
  std::atomic<int> runs_begun_{0};
  std::atomic<int> runs_ended_{0};
  std::atomic<int> runs_ended_inside_{0};
  std::atomic<int> answers_{0};
  std::atomic<bool> record_in_run_seen_{false};
};

thread_local const GuardedHandle* GuardedHandle::t_record_ = nullptr;
thread_local const GuardedHandle* GuardedHandle::t_open_run_ = nullptr;

// Records from the login on, faster than two workers that take 200 us each hand them on.
std::string flowing_records() { return data_script("push-at:login/push:400000/rate:20000"); }

// A request whose answer comes to the handler on the calling thread when the response-callback
// switch is on.
int subscribe_all(gw::ClientInterface& client) {
  model::SubscribeAll all;
  all.add_marketdatatypes(model::MD_TICK);
  return client.SubscribeAll(model::COVERAGE, &all);
}

class HandlerTest : public ClientTest {};

TEST_F(HandlerTest, AReplacedHandlerIsCalledNoMoreAndTheRecordsGoToTheNewOne) {
  auto gateway = start_data_server(flowing_records());
  // Made before the client, so that those a failed check leaves outlive it.
  std::vector<std::unique_ptr<GuardedHandle>> handles;
  handles.push_back(std::make_unique<GuardedHandle>());
  gw::KvrGatewayClient client;
  client.RegistHandle(handles[0].get());
  ASSERT_EQ(login(client, *gateway), 0);
  ASSERT_TRUE(handles[0]->wait_records(200));
  int runs = 0;
  // Each replacement makes the other bank of the registration current.
  for (size_t round = 1; round <= 4; ++round) {
    SCOPED_TRACE("replacement " + std::to_string(round));
    handles.push_back(std::make_unique<GuardedHandle>());
    GuardedHandle& replaced = *handles[round - 1];
    GuardedHandle& next = *handles[round];
    std::future<void> registered =
        std::async(std::launch::async, [&] { client.RegistHandle(&next); });
    ready_or_exit(registered, 5s, "RegistHandle while records flow");
    replaced.retire();
    ASSERT_TRUE(next.wait_records(200)) << "the records did not reach the handler registered";
    EXPECT_EQ(replaced.late(), 0) << "the replaced handler was called after RegistHandle returned";
    EXPECT_EQ(replaced.runs_open(), 0) << "a run of the replaced handler did not end on it";
    runs += replaced.runs_begun();
    // The host lets it go.
    handles[round - 1].reset();
  }
  // One more beside a Close, which stops the workers in the middle of their runs.
  handles.push_back(std::make_unique<GuardedHandle>());
  GuardedHandle& replaced = *handles[handles.size() - 2];
  std::future<void> closed = std::async(std::launch::async, [&] { client.Close(); });
  std::future<void> registered =
      std::async(std::launch::async, [&] { client.RegistHandle(handles.back().get()); });
  ready_or_exit(registered, 5s, "RegistHandle beside a Close");
  replaced.retire();
  ready_or_exit(closed, 10s, "Close beside RegistHandle");
  EXPECT_EQ(replaced.late(), 0);
  EXPECT_EQ(replaced.runs_open(), 0);
  EXPECT_EQ(handles.back()->runs_open(), 0);
  EXPECT_GT(runs, 0) << "no run formed: the workers' runs went untested";
}

// Where the first handler registers the second: on a worker, or on the login's thread.
enum class Inside { kOnMarketData, kOnLoginSuccess };

class HandlerReplacedInsideTest : public ClientTest,
                                  public ::testing::WithParamInterface<Inside> {};

TEST_P(HandlerReplacedInsideTest, TheReplacedHandlerGetsNoMoreRecords) {
  auto gateway = start_data_server(flowing_records());
  GuardedHandle first;
  GuardedHandle second;
  gw::KvrGatewayClient client;
  std::promise<void> replaced;
  const auto replace = [&] {
    client.RegistHandle(&second);
    replaced.set_value();
  };
  (GetParam() == Inside::kOnMarketData ? first.on_first_record : first.on_login_success) = replace;
  client.RegistHandle(&first);
  std::future<int> logged_in =
      std::async(std::launch::async, [&] { return login(client, *gateway); });
  std::future<void> returned = replaced.get_future();
  ready_or_exit(returned, 5s, "RegistHandle inside a callback");
  ready_or_exit(logged_in, 10s, "the login");
  ASSERT_EQ(logged_in.get(), 0);
  ASSERT_TRUE(second.wait_records(200)) << "the records did not reach the handler registered";
  // Outside callbacks, the registration waits for what the one inside could not.
  client.RegistHandle(&second);
  first.retire();
  const int seen = second.records();
  ASSERT_TRUE(second.wait_records(seen + 200));
  EXPECT_EQ(first.late(), 0);
  EXPECT_EQ(first.runs_open(), 0);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, HandlerReplacedInsideTest,
                         ::testing::Values(Inside::kOnMarketData, Inside::kOnLoginSuccess),
                         [](const auto& info) {
                           return info.param == Inside::kOnMarketData ? "OnMarketData"
                                                                      : "OnLoginSuccess";
                         });

// Inside a record of a run on a worker, the handler replaces itself (which cannot wait there)
// and then calls its client again and again, each answer coming back through the client's relay
// on that thread (response-callback switch on). Those answers go to the new handler and leave
// the run alone: it ends on the first handler once that callback has returned, and a
// registration outside callbacks meanwhile waits for it.
TEST_F(HandlerTest, CallsInsideARecordOfARunLeaveTheRunToTheHandlerItBeganOn) {
  // The answers are what the test needs, not their time: a busy machine may be slow with them.
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 10), 0);
  gw::open_response_callback();
  auto gateway = start_data_server(flowing_records());
  GuardedHandle first;
  GuardedHandle second;
  gw::KvrGatewayClient client;
  std::promise<void> replaced;
  std::atomic<bool> returning{false};
  first.on_record_in_run = [&] {
    client.RegistHandle(&second);
    replaced.set_value();
    // Long enough for the registration on the test's thread to be waiting meanwhile.
    const auto until = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < until) {
      subscribe_all(client);
      std::this_thread::sleep_for(5ms);
    }
    returning.store(true);
  };
  client.RegistHandle(&first);
  ASSERT_EQ(login(client, *gateway), 0);
  std::future<void> inside = replaced.get_future();
  ready_or_exit(inside, 10s, "a record in a run");
  client.RegistHandle(&second);
  EXPECT_TRUE(returning.load())
      << "RegistHandle returned while the handler it replaced was still inside a callback";
  EXPECT_EQ(first.runs_ended_inside_a_record(), 0)
      << "a run ended on its handler inside one of that handler's records";
  EXPECT_EQ(first.runs_open(), 0);
  EXPECT_GT(second.subscribe_answers(), 0) << "no answer came back inside the record";
}

// The same with two clients: inside a record of client A's run, client B's handler is replaced
// and B's answers come back through B's relay on A's worker. They go to B's new handler, A's run
// goes on as it was, and B's next registration outside callbacks waits for what the one inside
// could not.
TEST_F(HandlerTest, AnotherClientsHandlerReplacedInsideARunLeavesTheRunAlone) {
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 10), 0);
  gw::open_response_callback();
  auto gateway = start_data_server(flowing_records());
  GuardedHandle a;
  GuardedHandle b_first;
  GuardedHandle b_second;
  gw::KvrGatewayClient client_a;
  gw::KvrGatewayClient client_b;
  std::promise<int> answered;
  a.on_record_in_run = [&] {
    client_b.RegistHandle(&b_second);
    answered.set_value(subscribe_all(client_b));
  };
  client_b.RegistHandle(&b_first);
  ASSERT_EQ(login(client_b, *gateway), 0);
  ASSERT_TRUE(b_first.wait_records(200));
  client_a.RegistHandle(&a);
  ASSERT_EQ(login(client_a, *gateway), 0);
  std::future<int> inside = answered.get_future();
  ready_or_exit(inside, 10s, "a record in a run of client A");
  EXPECT_EQ(inside.get(), 0);
  EXPECT_EQ(b_second.subscribe_answers(), 1);
  client_b.RegistHandle(&b_second);
  b_first.retire();
  const int b_seen = b_second.records();
  ASSERT_TRUE(b_second.wait_records(b_seen + 200)) << "B's records did not reach its handler";
  EXPECT_EQ(b_first.late(), 0);
  EXPECT_EQ(b_first.runs_open(), 0);
  EXPECT_EQ(a.runs_ended_inside_a_record(), 0) << "B's answer ended A's run inside A's record";
  const int a_seen = a.records();
  EXPECT_TRUE(a.wait_records(a_seen + 200)) << "A's records stopped";
  EXPECT_EQ(a.late(), 0);
}

// How the factory's client ends on another thread while the host holds a lease on it.
struct EndCase {
  const char* name;
  void (*end)();
};

void PrintTo(const EndCase& end, std::ostream* out) { *out << end.name; }

class HandlerBesideAnEndTest : public ClientTest, public ::testing::WithParamInterface<EndCase> {
 protected:
  void TearDown() override { gw::ClientFactory::Uninstance(); }

  // Outlive the factory's client, which TearDown ends when a check failed early; `first_` is
  // freed at once where a sanitizer watches.
  std::unique_ptr<GuardedHandle> first_ = std::make_unique<GuardedHandle>();
  GuardedHandle second_;
};

// The end's Close waits for a worker held inside a record of the first handler, so the
// registration comes while that end is under way. It replaces the handler there too, and returns
// only once the callback under way has returned; after it the first handler is called no more.
TEST_P(HandlerBesideAnEndTest, RegistHandleReturnsOnceTheReplacedHandlerIsCalledNoMore) {
  auto gateway = start_data_server(flowing_records());
  std::promise<void> held;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  first_->on_first_record = [&held, released] {
    held.set_value();
    released.wait_for(20s);
  };
  gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
  auto* client = dynamic_cast<gw::KvrGatewayClient*>(lease.get());
  ASSERT_NE(client, nullptr);
  client->RegistHandle(first_.get());
  ASSERT_EQ(login(*client, *gateway), 0);
  std::future<void> record = held.get_future();
  ready_or_exit(record, 10s, "the first record");

  std::future<void> ended = std::async(std::launch::async, GetParam().end);
  // The end has begun once the client refuses its operations.
  const auto bound = std::chrono::steady_clock::now() + 10s;
  while (client->AddServerInfo("127.0.0.1", gateway->port("d1")) != gw::ERR_CLIENT_QUITTING &&
         std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(1ms);
  }
  int under_way = -1;
  std::future<void> registered = std::async(std::launch::async, [&] {
    client->RegistHandle(&second_);
    under_way = first_->inside();
#ifdef KVR_SANITIZER_BUILD
    first_.reset();
#else
    first_->retire();
#endif
  });
  // One that returns while the callback is held returned without waiting for it.
  registered.wait_for(300ms);
  release.set_value();
  ready_or_exit(registered, 10s, "RegistHandle beside the end");
  lease = gw::ClientLease();
  ready_or_exit(ended, 20s, GetParam().name);
  EXPECT_EQ(under_way, 0) << "RegistHandle returned while the handler it replaced was called";
#ifndef KVR_SANITIZER_BUILD
  EXPECT_EQ(first_->late(), 0) << "the replaced handler was called after RegistHandle returned";
#endif
}

INSTANTIATE_TEST_SUITE_P(Ends, HandlerBesideAnEndTest,
                         ::testing::Values(EndCase{"Uninstance",
                                                   [] { gw::ClientFactory::Uninstance(); }},
                                           EndCase{"fini_env", [] { gw::fini_env(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvr_test
