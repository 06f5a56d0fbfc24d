#include "pipeline/work_thread_pool.h"

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvr_gateway/error_code.h"
#include "pipeline/fnv1a.h"
#include "pipeline/message_pipeline.h"
#include "pipeline/pipeline_support.h"
#include "pipeline/raw_record.h"
#include "support/log_capture.h"
#include "support/proc_entries.h"
#include "support/tracked_message.h"

namespace {

using namespace pipeline_test;
using gw::WorkThreadPool;
using kvr_test::LogCapture;
using kvr_test::TrackedMessage;

class WorkThreadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override { gw::set_int_property_value("forbid_destruct", 0); }
};

TEST(Fnv1aTest, KnownValues) {
  EXPECT_EQ(gw::fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(gw::fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(gw::fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

model::MessageBody playback(model::EMessageType type, const std::string& task) {
  model::MessageBody body;
  body.set_type(type);
  switch (type) {
    case model::PLAYBACK_RESPONSE:
      body.mutable_playbackresponse()->set_taskid(task);
      break;
    case model::PLAYBACK_CONTROL_RESPONSE:
      body.mutable_playbackcontrolresponse()->set_taskid(task);
      break;
    case model::PLAYBACK_STATUS:
      body.mutable_playbackstatus()->set_taskid(task);
      break;
    default:
      body.mutable_playbackpayload()->set_taskid(task);
      break;
  }
  return body;
}

// The worker thread that released a message routed as `body`: each worker deletes what it
// took, right after the callback.
long worker_of(WorkThreadPool& pool, const model::MessageBody& body) {
  std::atomic<int> deleted{0};
  std::atomic<long> deleted_on{0};
  auto* message = new TrackedMessage(&deleted, &deleted_on);
  message->set_message_body(new model::MessageBody(body));
  pool.PublishMessage(message);
  EXPECT_TRUE(wait_until([&] { return deleted == 1; }));
  return deleted_on;
}

// Every routing rule, seen from the thread that handles each message. Channels 1..n name the
// workers first (channel c goes to worker c mod n); everything else must land on the worker
// its rule names.
TEST_F(WorkThreadPoolTest, RoutesByChannelSecurityAndTask) {
  constexpr size_t n = 5;
  RecordingHandle handle;
  WorkThreadPool pool;
  ASSERT_EQ(pool.Start(&handle, n), 0);
  ASSERT_EQ(pool.count(), n);
  std::vector<long> worker(n);
  for (size_t c = 1; c <= n; ++c) {
    worker[c % n] = worker_of(pool, push(stock("probe", static_cast<int64_t>(c), 0)));
  }
  EXPECT_EQ(std::set<long>(worker.begin(), worker.end()).size(), n);

  struct Expect {
    std::string what;
    model::MessageBody body;
    size_t worker;
  };
  model::MessageBody error;
  error.set_type(model::GENERAL_ERROR_MESSAGE);
  error.mutable_generalerrormessage()->set_message("e");
  model::MessageBody control_without_response;
  control_without_response.set_type(model::PLAYBACK_CONTROL_RESPONSE);
  model::MessageBody response_carrying_control = playback(model::PLAYBACK_CONTROL_RESPONSE, "T9");
  response_carrying_control.set_type(model::PLAYBACK_RESPONSE);
  model::MessageBody bare_response;
  bare_response.set_type(model::PLAYBACK_RESPONSE);
  model::MessageBody unknown;
  unknown.set_type(static_cast<model::EMessageType>(99));
  model::MarketData no_id;
  no_id.set_marketdatatype(model::MD_DELAY_SNAPSHOT);
  no_id.mutable_mddelaysnapshot()->set_zarqsecurityid("not read by the id rule");

  const std::vector<Expect> cases = {
      {"large channel", push(stock("000001.SZ", 1000003, 1)), 1000003 % n},
      {"channel beats security", push(stock("600000.SH", 7, 2)), 7 % n},
      {"security", push(stock("600000.SH", 0, 3)), gw::fnv1a_64("600000.SH") % n},
      {"negative channel", push(stock("600001.SH", -4, 4)), gw::fnv1a_64("600001.SH") % n},
      // A record without a security id hashes the empty id: worker 2 of 5.
      {"record without id", push(no_id), 2},
      {"general error", error, 0},
      {"unknown type", unknown, 0},
      {"playback response", playback(model::PLAYBACK_RESPONSE, "T1"), gw::fnv1a_64("T1") % n},
      {"control response", playback(model::PLAYBACK_CONTROL_RESPONSE, "T1"),
       gw::fnv1a_64("T1") % n},
      {"status", playback(model::PLAYBACK_STATUS, "T1"), gw::fnv1a_64("T1") % n},
      {"payload", playback(model::PLAYBACK_PAYLOAD, "T1"), gw::fnv1a_64("T1") % n},
      {"response carrying a control response", response_carrying_control, gw::fnv1a_64("T9") % n},
      {"response without any", bare_response, 0},
      {"control without its sub-message", control_without_response, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worker_of(pool, c.body), worker[c.worker]) << c.what;
  }
  pool.Close();
}

// A record that travels as its bytes, routed by what the receive thread read off them, goes to
// the worker its parse would go to: by channel, by the security id its type selects, or by the
// empty id.
TEST_F(WorkThreadPoolTest, RecordsInTheirBytesGoWhereTheirParseWould) {
  constexpr size_t n = 5;
  RecordingHandle handle;
  WorkThreadPool pool;
  ASSERT_EQ(pool.Start(&handle, n), 0);
  gw::close_compress();
  gw::MessagePipeline road;  // not started: what it makes of a frame waits in its queues
  auto as_bytes = [&](const model::MarketData& record) -> gw::VantrelMessage* {
    const model::MessageBody body = push(record);
    const std::string bytes = frame(header(), &body);
    EXPECT_EQ(road.DecodeMessage(bytes.data(), static_cast<int>(bytes.size())), 0);
    gw::VantrelMessage* message = nullptr;
    EXPECT_TRUE(road.dispatch_pool().queue().TryGetMessage(message));
    EXPECT_NE(gw::RawRecord::Of(message), nullptr);
    return message;
  };
  std::vector<model::MarketData> records = {
      stock("600000.SH", 0, 0),  stock("000001.SZ", 3, 0), stock("000002.SZ", 1000003, 0),
      stock("601318.SH", -4, 0), stock("", 0, 0),          stock("300750.SZ", 5, 0),
  };
  // An order: the id is the order's, not the snapshot's the record also carries.
  records.push_back(stock("600519.SH", 0, 0));
  records.back().set_marketdatatype(model::MD_ORDER);
  records.back().mutable_mdorder()->set_zarqsecurityid("688981.SH");
  // A type that selects no record: the empty id.
  records.push_back(stock("600036.SH", 0, 0));
  records.back().set_marketdatatype(static_cast<model::EMarketDataType>(99));
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].mutable_mdstock()->set_mdtime(static_cast<int32_t>(2 * i));
    pool.PublishMessage(message_of(push(records[i])));
    records[i].mutable_mdstock()->set_mdtime(static_cast<int32_t>(2 * i + 1));
    pool.PublishMessage(as_bytes(records[i]));
  }
  ASSERT_TRUE(handle.wait_for(2 * records.size()));
  std::map<int32_t, long> thread_of;
  for (const auto& call : handle.calls()) thread_of[call.seq] = call.thread_id;
  std::set<long> workers;
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(thread_of[static_cast<int32_t>(2 * i)], thread_of[static_cast<int32_t>(2 * i + 1)])
        << records[i].ShortDebugString();
    workers.insert(thread_of[static_cast<int32_t>(2 * i)]);
  }
  EXPECT_GE(workers.size(), 3u);
  pool.Close();
  gw::open_compress();
}

// Records of one security stay on one worker and in their order, whatever else flows.
TEST_F(WorkThreadPoolTest, OneSecurityStaysOnOneWorkerInOrder) {
  RecordingHandle handle;
  WorkThreadPool pool;
  ASSERT_EQ(pool.Start(&handle, 4), 0);
  const std::vector<std::string> securities = {"600000.SH", "000001.SZ", "600519.SH",
                                               "300750.SZ", "601318.SH", "000858.SZ"};
  constexpr int kRounds = 2000;
  for (int seq = 0; seq < kRounds; ++seq) {
    for (const auto& s : securities) pool.PublishMessage(message_of(push(stock(s, 0, seq))));
  }
  ASSERT_TRUE(handle.wait_for(securities.size() * kRounds, 20000));
  std::map<std::string, std::vector<Call>> by_security;
  for (const auto& call : handle.calls()) by_security[call.key].push_back(call);
  for (const auto& entry : by_security) {
    ASSERT_EQ(entry.second.size(), static_cast<size_t>(kRounds)) << entry.first;
    for (int seq = 0; seq < kRounds; ++seq) {
      ASSERT_EQ(entry.second[seq].seq, seq) << entry.first;
      ASSERT_EQ(entry.second[seq].thread_id, entry.second[0].thread_id) << entry.first;
    }
  }
  pool.Close();
}

// Messages no worker may take are deleted at once, with the error lines of their kind.
TEST_F(WorkThreadPoolTest, DropsWhatCannotBeRouted) {
  std::atomic<int> deleted{0};
  RecordingHandle handle;
  WorkThreadPool pool;
  ASSERT_EQ(pool.Start(&handle, 2), 0);
  const std::vector<std::pair<gw::VantrelMessage*, std::string>> cases = {
      {new TrackedMessage(&deleted), "========= message body is NULL!"},
      {TrackedMessage::with_body(&deleted, model::PUSH_MARKET_DATA_STREAM),
       "illegal push market data stream"},
      {TrackedMessage::with_body(&deleted, model::PUSH_MARKET_DATA), ""},
      {TrackedMessage::with_body(&deleted, model::GENERAL_ERROR_MESSAGE), ""},
      {TrackedMessage::with_body(&deleted, model::PLAYBACK_STATUS), ""},
      {TrackedMessage::with_body(&deleted, model::PLAYBACK_PAYLOAD), ""},
  };
  int expected = 0;
  for (const auto& c : cases) {
    LogCapture::instance().clear();
    EXPECT_EQ(pool.PublishMessage(c.first), 0);
    EXPECT_EQ(deleted, ++expected) << c.second;
    EXPECT_EQ(LogCapture::instance().count_message(c.second), c.second.empty() ? 0 : 1);
  }
  pool.Close();
  EXPECT_TRUE(handle.calls().empty());

  // A pool without workers cannot route at all: no division by zero, the message is released.
  WorkThreadPool idle;
  LogCapture::instance().clear();
  idle.PublishMessage(message_of(push(stock("600000.SH", 0, 1))));
  EXPECT_EQ(LogCapture::instance().count_containing("no work thread started"), 1);
  idle.PublishMessage(TrackedMessage::with_body(&deleted, model::PUSH_MARKET_DATA));
  EXPECT_EQ(deleted, expected + 1);
}

TEST_F(WorkThreadPoolTest, InvalidCountsFallBackToTheInitSize) {
  gw::set_int_property_value("thread_pool_init_size", 3);
  const int max = gw::get_int_property_value("thread_pool_max_size");
  for (int count : {0, -1, max + 1}) {
    LogCapture::instance().clear();
    WorkThreadPool pool;
    EXPECT_EQ(pool.Start(nullptr, static_cast<int16_t>(count)), 0);
    EXPECT_EQ(pool.count(), 3u) << count;
    EXPECT_EQ(LogCapture::instance().count_message("invalid work thread count, set to [3]"), 1);
  }
  WorkThreadPool pool;
  pool.set_init_count(0);
  EXPECT_EQ(pool.init_count(), 3);
  pool.set_init_count(static_cast<int16_t>(max + 1));
  EXPECT_EQ(pool.init_count(), 3);
  pool.set_init_count(static_cast<int16_t>(max));
  EXPECT_EQ(pool.init_count(), max);

  // With no valid count anywhere the pool refuses to start rather than run without workers.
  gw::set_int_property_value("thread_pool_init_size", 0);
  WorkThreadPool empty;
  EXPECT_EQ(empty.Start(nullptr, 0), gw::ERR_START_HANDLE_THREAD);
  EXPECT_FALSE(empty.is_start());
}

// While one of these lives, the next thread started gets its stack and every later one fails
// for want of address space, as when the system runs out: the default stack is large, and the
// process may map only a little more than one such stack beyond what it maps now.
class OneMoreThreadStarts {
 public:
  OneMoreThreadStarts() {
    pthread_getattr_default_np(&saved_attr_);
    getrlimit(RLIMIT_AS, &saved_limit_);
    pthread_attr_t large;
    pthread_attr_init(&large);
    pthread_attr_setstacksize(&large, kStack);
    pthread_setattr_default_np(&large);
    pthread_attr_destroy(&large);
    rlimit limit = saved_limit_;
    limit.rlim_cur = mapped_bytes() + kStack + kStack / 2;
    limited_ = setrlimit(RLIMIT_AS, &limit) == 0;
  }
  ~OneMoreThreadStarts() {
    setrlimit(RLIMIT_AS, &saved_limit_);
    pthread_setattr_default_np(&saved_attr_);
    pthread_attr_destroy(&saved_attr_);
  }
  bool limited() const { return limited_; }

 private:
  static constexpr size_t kStack = size_t{512} << 20;

  // The process's address space in use now (VmSize).
  static rlim_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
  }

  pthread_attr_t saved_attr_;
  rlimit saved_limit_;
  bool limited_ = false;
};

// Records on channels 1..2n, each delivered once, by the worker its channel names: every queue
// has exactly one worker.
void expect_every_queue_served_once(WorkThreadPool& pool, RecordingHandle& handle, int n) {
  const size_t before = handle.size();
  for (int c = 1; c <= 2 * n; ++c) pool.PublishMessage(message_of(push(stock("probe", c, c))));
  ASSERT_TRUE(handle.wait_for(before + 2 * n));
  std::map<int32_t, long> thread_of;
  const std::vector<Call> calls = handle.calls();
  for (size_t i = before; i < calls.size(); ++i) thread_of[calls[i].seq] = calls[i].thread_id;
  ASSERT_EQ(thread_of.size(), static_cast<size_t>(2 * n));
  std::set<long> workers;
  for (int c = 1; c <= n; ++c) {
    EXPECT_EQ(thread_of[c], thread_of[c + n]) << c;
    workers.insert(thread_of[c]);
  }
  EXPECT_EQ(workers.size(), static_cast<size_t>(n));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handle.size(), before + 2 * n);
}

// A start in which worker 0 runs when worker 1 cannot start leaves the pool as if it had never
// started: worker 0 has left its loop before Start returns, so no worker survives on the queues
// it destroys, and the next start builds the pool whole; so does a start after Close.
TEST_F(WorkThreadPoolTest, FailedStartsLeaveNoQueueWithTwoWorkersOrNone) {
  constexpr int n = 3;
  const int threads = kvr_test::count_entries("/proc/self/task");
  LogCapture& log = LogCapture::instance();
  RecordingHandle handle;
  WorkThreadPool pool;
  {
    OneMoreThreadStarts one;
    ASSERT_TRUE(one.limited());
    log.clear();
    EXPECT_EQ(pool.Start(&handle, n), gw::ERR_START_HANDLE_THREAD);
    EXPECT_EQ(log.count_message("work pool quit... thread[0] quit....\n"), 1)
        << "a started worker was still running when the failed start returned";
  }
  EXPECT_EQ(log.count_containing("=== work pool thread[0, "), 1);
  EXPECT_EQ(log.count_message("start [1] thread failed! ret=-1\n"), 1);
  EXPECT_FALSE(pool.is_start());
  EXPECT_TRUE(wait_until([&] { return kvr_test::count_entries("/proc/self/task") == threads; }));
  // Nothing reaches a worker of the failed start.
  pool.PublishMessage(message_of(push(stock("600000.SH", 1, 1))));
  EXPECT_EQ(log.count_containing("no work thread started"), 1);

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "after a failed start" : "after Close");
    ASSERT_EQ(pool.Start(&handle, n), 0);
    EXPECT_EQ(pool.count(), static_cast<uint64_t>(n));
    EXPECT_TRUE(
        wait_until([&] { return kvr_test::count_entries("/proc/self/task") == threads + n; }));
    expect_every_queue_served_once(pool, handle, n);
    pool.Close();
    EXPECT_FALSE(pool.is_start());
    EXPECT_EQ(kvr_test::count_entries("/proc/self/task"), threads);
  }
}

// A worker without a handler logs each message and still releases it.
TEST_F(WorkThreadPoolTest, WorkerWithoutHandlerReleasesMessages) {
  std::atomic<int> deleted{0};
  WorkThreadPool pool;
  ASSERT_EQ(pool.Start(nullptr, 1), 0);
  for (int i = 0; i < 3; ++i) {
    pool.PublishMessage(TrackedMessage::with_body(&deleted, model::MD_SUBSCRIBE_RESPONSE));
  }
  EXPECT_TRUE(wait_until([&] { return deleted == 3; }));
  EXPECT_EQ(LogCapture::instance().count_message("handle is NULL"), 3);
  pool.Close();
}

// With forbid-destruct on, delivered records stay alive (parked) until the expire queues are
// cleared; every other message is released right after its callback.
TEST_F(WorkThreadPoolTest, ForbidDestructParksRecordsUntilCleared) {
  gw::set_int_property_value("forbid_destruct", 1);
  std::atomic<int> deleted{0};
  RecordingHandle handle;
  WorkThreadPool pool;
  ASSERT_EQ(pool.Start(&handle, 2), 0);
  constexpr int kRecords = 30;
  for (int i = 0; i < kRecords; ++i) {
    auto* m = new TrackedMessage(&deleted);
    auto* body = new model::MessageBody(push(stock("600000.SH", 1, i)));
    m->set_message_body(body);
    pool.PublishMessage(m);
  }
  auto* error = new TrackedMessage(&deleted);
  error->set_message_body(new model::MessageBody());
  error->body()->set_type(model::GENERAL_ERROR_MESSAGE);
  error->body()->mutable_generalerrormessage()->set_message("after");
  pool.PublishMessage(error);

  ASSERT_TRUE(handle.wait_for(kRecords + 1));
  ASSERT_TRUE(wait_until([&] { return deleted == 1; }));  // the general error only
  EXPECT_FALSE(pool.AllExpireQueueEmpty());
  // The last record handed over is still whole.
  const model::MarketData* kept = handle.last_record();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->mdstock().zarqsecurityid(), "600000.SH");
  EXPECT_EQ(kept->mdstock().mdtime(), kRecords - 1);

  pool.ClearExpireMessage();
  EXPECT_TRUE(wait_until([&] { return deleted == kRecords + 1; }));
  EXPECT_TRUE(pool.AllExpireQueueEmpty());

  // Records delivered after the clear are parked anew.
  auto* later = new TrackedMessage(&deleted);
  later->set_message_body(new model::MessageBody(push(stock("600000.SH", 1, 99))));
  pool.PublishMessage(later);
  ASSERT_TRUE(handle.wait_for(kRecords + 2));
  EXPECT_EQ(deleted, kRecords + 1);
  // What is still parked goes with the workers.
  pool.Close();
  EXPECT_EQ(deleted, kRecords + 2);
}

class HoldingHandle : public RecordingHandle {
 public:
  // The record with MDTime 100 holds its worker until `release`.
  void OnMarketData(const model::MarketData& data) override {
    RecordingHandle::OnMarketData(data);
    if (data.mdstock().mdtime() == 100) wait_until([&] { return release.load(); }, 10000);
  }
  std::atomic<bool> release{false};
};

// Close releases every message still waiting for a worker or parked, once the workers have
// ended: nothing of a closed session is delivered later, nor kept.
TEST_F(WorkThreadPoolTest, CloseReleasesQueuedAndParkedMessages) {
  gw::set_int_property_value("forbid_destruct", 1);
  std::atomic<int> deleted{0};
  HoldingHandle handle;
  std::atomic<bool>& release = handle.release;
  WorkThreadPool pool;
  ASSERT_EQ(pool.Start(&handle, 3), 0);
  // Parked on three workers, then a record that holds its worker while five wait behind it.
  for (int i = 0; i < 3; ++i) {
    auto* m = new TrackedMessage(&deleted);
    m->set_message_body(new model::MessageBody(push(stock("600000.SH", i + 1, i))));
    pool.PublishMessage(m);
  }
  ASSERT_TRUE(handle.wait_for(3));
  for (int i = 0; i < 6; ++i) {
    auto* m = new TrackedMessage(&deleted);
    m->set_message_body(new model::MessageBody(push(stock("600000.SH", 1, 100 + i))));
    pool.PublishMessage(m);
  }
  ASSERT_TRUE(handle.wait_for(4));
  EXPECT_FALSE(pool.AllQueueEmpty());
  std::thread closer([&] { pool.Close(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(deleted, 0) << "released under a worker still in its callback";
  release = true;
  closer.join();
  EXPECT_EQ(deleted, 9);
  EXPECT_EQ(handle.size(), 4u);
  EXPECT_EQ(pool.count(), 0u);
  // A closed pool takes nothing more.
  pool.PublishMessage(TrackedMessage::with_body(&deleted, model::MD_SUBSCRIBE_RESPONSE));
  EXPECT_EQ(deleted, 10);
}

// What a worker's callback may do to its own pool: close it, and log in again (start it anew).
enum class AfterClose { kRestartElsewhere, kDestroyElsewhere, kRestartInCallback };

// Runs `on_first` inside the first OnMarketData, then holds that callback until `release`.
class ClosingHandle : public RecordingHandle {
 public:
  void OnMarketData(const model::MarketData& data) override {
    RecordingHandle::OnMarketData(data);
    if (!first_.exchange(false)) return;
    on_first();
    entered = true;
    wait_until([&] { return release.load(); }, 10000);
  }
  std::function<void()> on_first;
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};

 private:
  std::atomic<bool> first_{true};
};

class ClosedFromCallback : public WorkThreadPoolTest,
                           public ::testing::WithParamInterface<AfterClose> {};

// A worker that closes its pool from its callback is left running until the callback returns.
// A start, on another thread or from that very callback, makes new workers without waiting for
// it (the callback may be waiting for the thread that starts), on queues of their own. The
// pool's end waits for it, or the worker would return into a pool that is gone.
TEST_P(ClosedFromCallback, NoQueueGetsTwoWorkersAndNoWorkerOutlivesItsPool) {
  const AfterClose after = GetParam();
  const int threads = kvr_test::count_entries("/proc/self/task");
  auto pool = std::make_unique<WorkThreadPool>();
  ClosingHandle handle;
  handle.on_first = [&] {
    pool->Close();
    if (after == AfterClose::kRestartInCallback) EXPECT_EQ(pool->Start(&handle, 1), 0);
  };
  ASSERT_EQ(pool->Start(&handle, 1), 0);
  pool->PublishMessage(message_of(push(stock("600000.SH", 1, 1))));
  ASSERT_TRUE(wait_until([&] { return handle.entered.load(); }));

  std::atomic<bool> done{false};
  std::thread other([&] {
    if (after == AfterClose::kRestartElsewhere) EXPECT_EQ(pool->Start(&handle, 1), 0);
    if (after == AfterClose::kDestroyElsewhere) pool.reset();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (after == AfterClose::kDestroyElsewhere) {
    EXPECT_FALSE(done) << "went on while the worker was still in its callback";
  } else {
    EXPECT_TRUE(wait_until([&] { return done.load(); }, 2000))
        << "waited for the worker's callback";
    // The new worker beside the one still in its callback, and the thread that will join it.
    EXPECT_TRUE(
        wait_until([&] { return kvr_test::count_entries("/proc/self/task") == threads + 3; }));
  }
  handle.release = true;
  other.join();
  if (after != AfterClose::kDestroyElsewhere) {
    pool->PublishMessage(message_of(push(stock("600000.SH", 1, 2))));
    ASSERT_TRUE(handle.wait_for(2));
    // One worker runs for the one queue.
    EXPECT_TRUE(
        wait_until([&] { return kvr_test::count_entries("/proc/self/task") == threads + 1; }));
    EXPECT_EQ(pool->count(), 1u);
    pool.reset();
  }
  EXPECT_TRUE(wait_until([&] { return kvr_test::count_entries("/proc/self/task") == threads; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedFromCallback,
                         ::testing::Values(AfterClose::kRestartElsewhere,
                                           AfterClose::kDestroyElsewhere,
                                           AfterClose::kRestartInCallback),
                         [](const auto& info) {
                           switch (info.param) {
                             case AfterClose::kRestartElsewhere:
                               return "restart_elsewhere";
                             case AfterClose::kDestroyElsewhere:
                               return "destroy_elsewhere";
                             default:
                               return "restart_in_callback";
                           }
                         });

}  // namespace
