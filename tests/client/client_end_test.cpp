// A client's end beside everything that may still reach it: every public operation under way on a
// host thread, a worker still inside the handler after closing its own client from there, a
// lease held on another thread, and a standalone session's own handler.
#include <malloc.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/client_test_support.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/client_lease.h"
#include "kvr_gateway/net_wrapper.h"
#include "process/lifetime/process_state.h"
#include "support/bounded_wait.h"
#include "support/proc_entries.h"

namespace kvr_test {
namespace {

// Longer than any operation of the table takes once its client ends (a login's exchange with a
// server that never answers is bounded by recv_wait_timeout, 2 s).
constexpr auto kBound = 15s;

// "d1" logs the first connection in, pushes records and never answers a request; every later
// connection, and every connection of "mute", reads a login and never answers it.
std::vector<std::string> racing_servers() {
  return {"--server",
          "d1:plain:" +
              data_script("push:1000000/rate:1000/push-at:login/sub:silent/pb:silent/query:") +
              ";read-login,sleep=30000",
          "--server", "mute:plain:read-login,sleep=30000"};
}

// A ready subscribe frame of an interaction id of its own.
gw::VantrelMessage* subscribe_frame() {
  static std::atomic<int64_t> interaction{1};
  return host_frame(interaction++, "600000.SH").release();
}

// One public operation of the client, made by a host thread on a client logged in to "d1".
// `answered` is false for one that cannot succeed: it waits for an answer that never comes.
// `closed_first`: the receive thread's own call, which a host makes only once that thread has
// ended, so the client is closed before it (and no Close from a callback can end it meanwhile).
struct Operation {
  const char* name;
  bool answered;
  std::function<int(gw::KvrGatewayClient&, const TestGateway&)> call;
  bool closed_first = false;
};

const std::vector<Operation>& operations() {
  static RecordingHandle other_handle;
  static gw::LogInterface sink;
  static const std::vector<Operation> table = {
      {"RegistHandle", true,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         c.RegistHandle(&other_handle);
         return 0;
       }},
      {"RegistLogHandle", true,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         c.RegistLogHandle(&sink);
         return 0;
       }},
      {"LoginByServiceDiscovery with backups", false,
       [](gw::KvrGatewayClient& c, const TestGateway& g) {
         const std::string mute = "127.0.0.1:" + std::to_string(g.port("mute"));
         return c.LoginByServiceDiscovery("127.0.0.1", g.port("mute"), "user", "secret", false,
                                          {mute});
       }},
      {"LoginByServiceDiscovery", false,
       [](gw::KvrGatewayClient& c, const TestGateway& g) {
         return c.LoginByServiceDiscovery("127.0.0.1", g.port("mute"), "user", "secret", false);
       }},
      {"SubscribeAll", false,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         model::SubscribeAll all;
         all.add_marketdatatypes(model::MD_TICK);
         return c.SubscribeAll(model::ADD, &all);
       }},
      {"SubscribeBySourceType", false,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         model::SubscribeBySourceType by_source;
         by_source.add_subscribebysourcetypedetail()->add_marketdatatypes(model::MD_TICK);
         return c.SubscribeBySourceType(model::ADD, &by_source);
       }},
      {"SubscribeByID", false,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         model::SubscribeByID by_id;
         by_id.add_subscribebyiddetails()->set_zarqsecurityid("600000.SH");
         return c.SubscribeByID(model::ADD, &by_id);
       }},
      {"Subscribe", false,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         auto* request = new model::MDSubscribeRequest();
         request->set_subscribeactiontype(model::ADD);
         request->mutable_subscribeall()->add_marketdatatypes(model::MD_TICK);
         return c.Subscribe(request);
       }},
      {"RequestPlayback by ids", false,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         return c.RequestPlayback({"600000.SH"}, "20260101090000", "20260101100000", model::MD_TICK,
                                  model::NO_EXRIGHTS, true);
       }},
      {"RequestPlayback", false,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         model::PlaybackRequest request;
         request.add_zarqsecurityids("600000.SH");
         return c.RequestPlayback(&request);
       }},
      {"RequestMDQuery by callback", true,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         model::MDQueryRequest request;
         return c.RequestMDQuery(&request);
       }},
      {"RequestMDQuery", false,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         model::MDQueryRequest request;
         std::vector<model::MDQueryResponse*>* responses = nullptr;
         const int ret = c.RequestMDQuery(&request, responses);
         // Not through the client, which may be gone once the call has returned.
         if (responses != nullptr) {
           for (model::MDQueryResponse* response : *responses) delete response;
           delete responses;
         }
         return ret;
       }},
      {"Close", true,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         c.Close();
         return 0;
       }},
      {"set_handle_pool_thread_count", true,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         c.set_handle_pool_thread_count(3);
         return 0;
       }},
      {"handle_pool_thread_count", true,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         return c.handle_pool_thread_count() >= 0 ? 0 : -1;
       }},
      {"clear_expire_message", true,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         c.clear_expire_message();
         return 0;
       }},
      {"AddServerInfo", true,
       [](gw::KvrGatewayClient& c, const TestGateway& g) {
         return c.AddServerInfo("127.0.0.1", g.port("mute"));
       }},
      {"Login", false,
       [](gw::KvrGatewayClient& c, const TestGateway&) { return c.Login("user", "secret"); }},
      {"LoginByToken", false,
       [](gw::KvrGatewayClient& c, const TestGateway&) { return c.LoginByToken("user", "tok"); }},
      {"SubscribeByMessage", false,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         const std::unique_ptr<gw::VantrelMessage> frame(subscribe_frame());
         return c.SubscribeByMessage(frame.get());
       }},
      {"add_subscribe", true,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         c.add_subscribe(subscribe_frame());
         return 0;
       }},
      {"RedoSubscribe", false,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         c.add_subscribe(subscribe_frame());
         return c.RedoSubscribe();
       }},
      {"DecodeMessage", true,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         const char garbage[16] = {};
         c.DecodeMessage(garbage, sizeof garbage);
         return 0;
       },
       true},
      {"work_pool_start", true,
       [](gw::KvrGatewayClient& c, const TestGateway&) { return c.work_pool_start() ? 0 : 1; }},
      {"dispatch_pool_start", true,
       [](gw::KvrGatewayClient& c, const TestGateway&) { return c.dispatch_pool_start() ? 0 : 1; }},
      {"dispatch_queue_count", true,
       [](gw::KvrGatewayClient& c, const TestGateway&) {
         return static_cast<int>(c.dispatch_queue_count() > 0);
       }},
      // No operation, which nothing counts as a user of the client: a host holds the client for
      // it, as for any call beside the client's end (a lease).
      {"using_ssl", true,
       [](gw::KvrGatewayClient&, const TestGateway&) {
         const gw::ClientLease held = gw::ClientLease::Create(false, nullptr);
         const auto* c = dynamic_cast<const gw::KvrGatewayClient*>(held.get());
         return c != nullptr && c->using_ssl() ? 1 : 0;
       }},
  };
  return table;
}

// How the factory's client ends while an operation is under way on a host thread.
enum class End { kUninstance, kLeaseUninstance, kCloseFromCallback };

struct EndCase {
  const char* name;
  End end;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class OperationRaceTest : public ClientTest, public ::testing::WithParamInterface<EndCase> {
 protected:
  void TearDown() override { gw::ClientFactory::Uninstance(); }
};

// Each public operation on a host thread that holds nothing but the client's pointer, while the
// client ends: the operation is one user of the client from its first step to its last, so the
// client is destroyed only once it has returned, however long it waits (under AddressSanitizer a
// use after free shows here). An operation that waits for an answer that never comes is woken
// with a code, never a success.
TEST_P(OperationRaceTest, AnOperationUnderWayOutlivesItsClientsEnd) {
  const End end = GetParam().end;
  // A request waits for its answer until the client's end wakes it.
  for (const char* wait :
       {"subscribe_response_message_wait_time", "playback_response_message_wait_time",
        "mdquery_response_message_wait_time"}) {
    ASSERT_EQ(gw::set_int_property_value(wait, 30), 0);
  }
  std::mt19937 random(static_cast<unsigned>(end) * 7919 + 17);
  for (const Operation& op : operations()) {
    if (op.closed_first && end == End::kCloseFromCallback) continue;
    SCOPED_TRACE(op.name);
    TestGateway gateway(racing_servers());
    ASSERT_TRUE(gateway.ready());
    const int threads = count_entries("/proc/self/task");
    auto* client = dynamic_cast<gw::KvrGatewayClient*>(
        gw::ClientFactory::Instance()->CreateClient(false, nullptr));
    ASSERT_NE(client, nullptr);
    auto handle = std::make_unique<RecordingHandle>();
    std::atomic<bool> started{false};
    std::promise<void> callback_closed;
    std::atomic<bool> once{false};
    const auto pause = std::chrono::milliseconds(random() % 300);
    if (end == End::kCloseFromCallback) {
      // The first record's worker stays in its callback until the operation has begun, however
      // soon the operation stops the records.
      handle->set_on_market_data([&] {
        if (once.exchange(true)) return;
        for (int i = 0; i < 2000 && !started; ++i) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(pause);
        client->Close();
        callback_closed.set_value();
      });
    }
    client->RegistHandle(handle.get());
    ASSERT_EQ(login(*client, gateway), 0);
    // The Close from a callback comes from the worker already inside it.
    if (end == End::kCloseFromCallback) ASSERT_TRUE(handle->wait_records(1));
    if (op.closed_first) client->Close();

    auto call = std::async(std::launch::async, [&] {
      started = true;
      return op.call(*client, gateway);
    });
    while (!started) std::this_thread::yield();
    // Anywhere from the operation's first steps to its wait for an answer.
    if (end != End::kCloseFromCallback) std::this_thread::sleep_for(pause);
    switch (end) {
      case End::kUninstance:
        gw::ClientFactory::Uninstance();
        break;
      case End::kLeaseUninstance: {
        gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
        ASSERT_TRUE(lease);
        lease.Uninstance();
        break;
      }
      case End::kCloseFromCallback: {
        auto closed = callback_closed.get_future();
        const std::string what = std::string(op.name) + " beside the Close from a callback";
        ready_or_exit(closed, kBound, what.c_str());
        break;
      }
    }
    ready_or_exit(call, kBound, op.name);
    const int ret = call.get();
    if (!op.answered) EXPECT_LT(ret, 0) << "a request no server answered reported success";
    gw::ClientFactory::Uninstance();
    EXPECT_EQ(gw::ClientFactory::client_, nullptr);
    // std::async's thread ends by itself once its call has returned.
    EXPECT_TRUE(wait_threads(threads)) << "a thread of the client outlived its end";
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, OperationRaceTest,
                         ::testing::Values(EndCase{"Uninstance", End::kUninstance},
                                           EndCase{"lease_Uninstance", End::kLeaseUninstance},
                                           EndCase{"Close_from_a_callback",
                                                   End::kCloseFromCallback}),
                         [](const auto& info) { return std::string(info.param.name); });

// Which callback of a worker closes its own client and stays in the handler a while.
struct WorkerCase {
  const char* name;
  std::string script;
  bool compress;
  bool playback;
  bool lease_elsewhere;
};

void PrintTo(const WorkerCase& c, std::ostream* out) { *out << c.name; }

class WorkerInHandlerTest : public ClientTest, public ::testing::WithParamInterface<WorkerCase> {
 protected:
  void TearDown() override {
    mallopt(M_PERTURB, 0);
    gw::ClientFactory::Uninstance();
  }
};

// A worker closes its client from its callback and stays in the handler; meanwhile the host ends
// the client (a lease held on another host thread, or none). Uninstance returns only once the
// worker has left the handler: after it the handler may go. And nothing the worker touches on its
// way out (the decompress stage it gives its message back to, the record chunks) is freed before:
// freed memory is filled with a pattern (M_PERTURB), so a use after free breaks a plain build
// too.
TEST_P(WorkerInHandlerTest, TheClientsEndWaitsForAWorkerThatClosedItFromItsHandler) {
  const WorkerCase& c = GetParam();
  ASSERT_EQ(gw::set_int_property_value("compress_switch", c.compress ? 1 : 0), 0);
  mallopt(M_PERTURB, 165);
  TestGateway gateway({"--server", "d1:plain:" + c.script});
  ASSERT_TRUE(gateway.ready());
  const int threads = count_entries("/proc/self/task");
  auto* client = dynamic_cast<gw::KvrGatewayClient*>(
      gw::ClientFactory::Instance()->CreateClient(false, nullptr));
  ASSERT_NE(client, nullptr);

  // The third callback closes: the worker has given messages back before.
  struct ClosingHandle : RecordingHandle {
    gw::KvrGatewayClient* client = nullptr;
    std::atomic<int> calls{0};
    std::promise<void> closed;
    std::atomic<bool> left{false};
    void Close() {
      if (++calls != 3) return;
      client->Close();
      closed.set_value();
      std::this_thread::sleep_for(1s);
      left = true;
    }
    void OnMarketData(const model::MarketData& data) override {
      RecordingHandle::OnMarketData(data);
      Close();
    }
    void OnPlaybackPayload(const model::PlaybackPayload& payload) override {
      RecordingHandle::OnPlaybackPayload(payload);
      Close();
    }
  };
  auto handle = std::make_unique<ClosingHandle>();
  handle->client = client;
  client->RegistHandle(handle.get());
  ASSERT_EQ(login(*client, gateway), 0);
  if (c.playback) {
    auto playback = std::async(std::launch::async, [client] {
      model::PlaybackRequest request;
      request.add_zarqsecurityids("600000.SH");
      return client->RequestPlayback(&request);
    });
    ready_or_exit(playback, kBound, "the playback request");
  }
  auto closed = handle->closed.get_future();
  ready_or_exit(closed, kBound, "the Close from the worker's callback");

  std::promise<void> release_lease;
  std::future<void> lease_holder;
  if (c.lease_elsewhere) {
    std::promise<void> held;
    lease_holder = std::async(std::launch::async, [&, released = release_lease.get_future()] {
      const gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
      held.set_value();
      released.wait();
    });
    held.get_future().wait();
  }
  auto uninstance = std::async(std::launch::async, [] { gw::ClientFactory::Uninstance(); });
  ready_or_exit(uninstance, kBound, "Uninstance");
  EXPECT_TRUE(handle->left) << "Uninstance returned while a worker was still in the handler";
  if (c.lease_elsewhere) {
    release_lease.set_value();
    ready_or_exit(lease_holder, kBound, "the lease's holder");
  }
  mallopt(M_PERTURB, 0);
  handle.reset();
  EXPECT_TRUE(wait_threads(threads));
}

const std::string kPayloads = data_script("pb:accept/pb-payloads:6/pb-records:20/pb-lz4/push:0");
const std::string kStreams = data_script("push:1000000/rate:2000/stream:50/push-at:login");

INSTANTIATE_TEST_SUITE_P(
    Callbacks, WorkerInHandlerTest,
    ::testing::Values(WorkerCase{"compressed_payload", kPayloads, true, true, false},
                      WorkerCase{"compressed_payload_lease_elsewhere", kPayloads, true, true, true},
                      WorkerCase{"stream_record", kStreams, true, false, false},
                      WorkerCase{"stream_record_lease_elsewhere", kStreams, true, false, true},
                      WorkerCase{"record_lease_elsewhere",
                                 data_script("push:1000000/rate:500/push-at:login"), false, false,
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// A standalone session calls the host's own handler as a callback: what a callback may not do
// (end the process's set-up under the login that calls it) is refused there too.
TEST_F(ClientTest, ASessionsOwnHandlerIsCalledAsACallback) {
  auto gateway = start_data_server("login-refuse=401/refused");
  struct FiniTrying : gw::MessageHandle {
    std::promise<bool> fini;
    void OnLoginFailed(int, const std::string&) override { fini.set_value(gw::try_fini_env()); }
  } handle;
  auto done = handle.fini.get_future();
  {
    gw::NetWrapper session(false);
    session.SetHandle(&handle);
    ASSERT_EQ(session.AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
    EXPECT_NE(session.Login("user", "secret"), 0);
  }
  ASSERT_EQ(done.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(done.get()) << "fini_env ended the set-up under the login that called it";
  EXPECT_TRUE(gw::process_running());
}

}  // namespace
}  // namespace kvr_test
