// The client's life: worker counts, handler registration, Close and destruction while requests
// wait or from the client's own callbacks, logins after Close, and no leak over many cycles.
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "client/client_access.h"
#include "client/client_test_support.h"
#include "kvr_gateway/client_factory.h"
#include "support/bounded_wait.h"
#include "support/console_tap.h"
#include "support/log_capture.h"
#include "support/road_probe.h"

namespace kvr_test {
namespace {

class LifecycleTest : public ClientTest {
 protected:
  // The first record's callback closes `client`, waits while the host logs in again on its own
  // thread, then does `then`. Returns the host's login once that first Close has returned.
  std::future<int> host_login_after_a_callback_close(gw::KvrGatewayClient& client,
                                                     const TestGateway& gateway,
                                                     std::function<void()> then) {
    std::shared_future<void> logged_in = logged_in_.get_future().share();
    handle_.set_on_market_data([this, &client, logged_in, then = std::move(then)] {
      if (first_record_.exchange(true)) return;
      // Records come from the login on: the Close comes once the login has returned, never
      // during it (it would end that login too).
      logged_in.wait_for(20s);
      client.Close();
      callback_closed_.set_value();
      std::this_thread::sleep_for(300ms);  // the host's login starts the threads meanwhile
      then();
    });
    client.RegistHandle(&handle_);
    EXPECT_EQ(login(client, gateway), 0);
    logged_in_.set_value();
    auto closed = callback_closed_.get_future();
    ready_or_exit(closed, 10s, "Close from the worker's callback");
    return std::async(std::launch::async, [&client] { return client.Login("user", "secret"); });
  }

 private:
  std::atomic<bool> first_record_{false};
  std::promise<void> logged_in_;
  std::promise<void> callback_closed_;
};

TEST_F(LifecycleTest, WorkerCountOutsideItsRangeIsIgnored) {
  ASSERT_EQ(gw::set_int_property_value("thread_pool_max_size", 8), 0);
  auto gateway = start_data_server(data_script(""));
  gw::KvrGatewayClient client;
  for (short count : {0, -1, 9}) {
    client.set_handle_pool_thread_count(count);
    EXPECT_EQ(gw::detail::ClientAccess::pending_pool_thread_count(client), 2) << count;
  }
  client.set_handle_pool_thread_count(8);
  EXPECT_EQ(gw::detail::ClientAccess::pending_pool_thread_count(client), 8);
  client.set_handle_pool_thread_count(3);
  EXPECT_EQ(client.handle_pool_thread_count(), 0);
  EXPECT_FALSE(client.work_pool_start());
  ASSERT_EQ(login(client, *gateway), 0);
  EXPECT_EQ(client.handle_pool_thread_count(), 3);
  EXPECT_TRUE(client.work_pool_start());
  EXPECT_TRUE(client.dispatch_pool_start());
}

TEST_F(LifecycleTest, ANullHandlerIsRefusedAndTheCurrentOneStays) {
  auto gateway = start_data_server(data_script("push:2/push-at:login"));
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  client.RegistHandle(nullptr);
  EXPECT_EQ(gw::detail::ClientAccess::registered_handle(client), &handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  EXPECT_TRUE(handle_.wait_records(2));
  EXPECT_EQ(handle_.count("login-success"), 1);
}

// A host subscribes from OnLoginSuccess: the session runs by then, so the answer comes and the
// login returns at once with the subscription in place.
TEST_F(LifecycleTest, ASubscribeFromTheLoginSuccessCallbackIsAnswered) {
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 3), 0);
  auto gateway = start_data_server(data_script("sub:accept"));
  struct SubscribingHandle : RecordingHandle {
    gw::KvrGatewayClient* client = nullptr;
    std::atomic<int> result{1};
    void OnLoginSuccess() override {
      RecordingHandle::OnLoginSuccess();
      model::SubscribeAll all;
      all.add_marketdatatypes(model::MD_TICK);
      result = client->SubscribeAll(model::ADD, &all);
    }
  } handle;
  gw::KvrGatewayClient client;
  handle.client = &client;
  client.RegistHandle(&handle);
  auto login = std::async(std::launch::async, [&] { return this->login(client, *gateway); });
  ready_or_exit(login, 10s, "a login whose success callback subscribes");
  EXPECT_EQ(login.get(), 0);
  EXPECT_EQ(handle.result, 0);
  EXPECT_EQ(count_events(*gateway, "subscribe d1"), 1);
}

// RegistHandle returns only once no call of the handler it replaces is under way, so the host
// may free that handler; registering the handler in place again waits for nothing, and from
// inside a callback it returns at once.
TEST_F(LifecycleTest, ReplacingTheHandlerWaitsForItsCallsUnderWay) {
  gw::open_response_callback();
  auto gateway = start_data_server(data_script("sub:accept"));
  struct SlowHandle : RecordingHandle {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> left{false};
    void OnSubscribeResponse(const model::MDSubscribeResponse& response) override {
      inside = true;
      for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(300ms);
      RecordingHandle::OnSubscribeResponse(response);
      left = true;
    }
  } slow;
  RecordingHandle next;
  gw::KvrGatewayClient client;
  client.RegistHandle(&slow);
  ASSERT_EQ(login(client, *gateway), 0);
  auto subscribed = std::async(std::launch::async, [&client] {
    model::SubscribeAll all;
    return client.SubscribeAll(model::ADD, &all);
  });
  for (int i = 0; i < 500 && !slow.inside; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(slow.inside);
  auto again = std::async(std::launch::async, [&client, &slow] { client.RegistHandle(&slow); });
  EXPECT_EQ(again.wait_for(5s), std::future_status::ready)
      << "registering the handler in place again waited for its call under way";
  EXPECT_FALSE(slow.left);
  slow.release = true;
  client.RegistHandle(&next);
  EXPECT_TRUE(slow.left) << "RegistHandle returned while the old handler was still called";
  EXPECT_EQ(subscribed.get(), 0);

  // From inside a callback of the handler it replaces it waits for nothing.
  struct SwappingHandle : RecordingHandle {
    gw::KvrGatewayClient* client = nullptr;
    RecordingHandle* next = nullptr;
    std::atomic<bool> swapped{false};
    void OnSubscribeResponse(const model::MDSubscribeResponse&) override {
      client->RegistHandle(next);
      swapped = true;
    }
  } swapping;
  swapping.client = &client;
  swapping.next = &next;
  client.RegistHandle(&swapping);
  auto swapped = std::async(std::launch::async, [&client] {
    model::SubscribeAll all;
    return client.SubscribeAll(model::ADD, &all);
  });
  ready_or_exit(swapped, 10s, "a subscription whose answer's callback replaces its handler");
  EXPECT_EQ(swapped.get(), 0);
  EXPECT_TRUE(swapping.swapped);
  gw::close_response_callback();
}

// RegistHandle from several threads at once leaves one handler registered for everything: the
// login that follows calls its login callback and its workers' callbacks on the same handler,
// whichever registration came last. A data login takes a second: the clients race side by side,
// each closing and logging in again for its next round.
TEST_F(LifecycleTest, RegistrationsAtOnceLeaveOneHandlerForLoginAndWorkers) {
  auto gateway = start_data_server(data_script("push:1/push-at:login"));
  ASSERT_EQ(gw::set_int_property_value("thread_pool_init_size", 1), 0);
  static constexpr int kClients = 40;
  static constexpr int kRounds = 4;
  static constexpr int kRacers = 4;
  std::atomic<int> rounds{0};
  std::atomic<int> split{0};
  auto run_client = [&] {
    std::deque<RecordingHandle> handles;  // outlives the client, which may still hold one
    gw::KvrGatewayClient client;
    EXPECT_EQ(client.AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
    for (int round = 0; round < kRounds; ++round) {
      std::vector<RecordingHandle*> racing;
      for (int i = 0; i < kRacers; ++i) racing.push_back(&handles.emplace_back());
      std::atomic<int> arrived{0};
      std::vector<std::thread> racers;
      for (RecordingHandle* handle : racing) {
        racers.emplace_back([&client, &arrived, handle] {
          ++arrived;
          while (arrived.load() < kRacers) std::this_thread::yield();
          client.RegistHandle(handle);
        });
      }
      for (auto& racer : racers) racer.join();
      if (client.Login("user", "secret") != 0) {
        ADD_FAILURE() << "login failed";
        return;
      }
      RecordingHandle* logged_in = nullptr;
      for (RecordingHandle* handle : racing) {
        if (handle->count("login-success") == 1) logged_in = handle;
      }
      std::vector<RecordingHandle*> fed;
      for (int i = 0; i < 1000 && fed.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        for (RecordingHandle* handle : racing) {
          if (!handle->records().empty()) fed.push_back(handle);
        }
      }
      EXPECT_NE(logged_in, nullptr);
      EXPECT_EQ(fed.size(), 1u);
      if (fed.empty() || fed.front() != logged_in) ++split;
      ++rounds;
      client.Close();
    }
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) clients.emplace_back(run_client);
  for (auto& client : clients) client.join();
  EXPECT_EQ(rounds, kClients * kRounds);
  EXPECT_EQ(split, 0) << "rounds whose login callback and workers called different handlers";
}

// A request that waits while the client closes or is destroyed, from another thread.
struct WaitingCase {
  const char* name;
  std::function<int(gw::KvrGatewayClient&)> request;
};

std::vector<WaitingCase> waiting_requests() {
  return {
      {"subscribe",
       [](gw::KvrGatewayClient& c) { return c.Subscribe(new model::MDSubscribeRequest()); }},
      {"playback",
       [](gw::KvrGatewayClient& c) {
         model::PlaybackRequest request;
         return c.RequestPlayback(&request);
       }},
      {"query",
       [](gw::KvrGatewayClient& c) {
         model::MDQueryRequest request;
         std::vector<model::MDQueryResponse*>* responses = nullptr;
         const int ret = c.RequestMDQuery(&request, responses);
         c.ReleaseQueryResult(responses);
         return ret;
       }},
  };
}

TEST_F(LifecycleTest, CloseWakesWaitingRequests) {
  // Waits far longer than the test lasts, unless Close wakes them.
  for (const char* name :
       {"subscribe_response_message_wait_time", "playback_response_message_wait_time",
        "mdquery_response_message_wait_time"}) {
    ASSERT_EQ(gw::set_int_property_value(name, 600), 0);
  }
  auto gateway = start_data_server(data_script("sub:silent/pb:silent/query:"));
  gw::KvrGatewayClient client;
  ASSERT_EQ(login(client, *gateway), 0);
  std::vector<std::future<int>> results;
  for (const auto& c : waiting_requests()) {
    results.push_back(std::async(std::launch::async, c.request, std::ref(client)));
  }
  // Every request is on the wire before Close.
  for (const char* event : {"subscribe d1", "playback d1", "query d1"}) {
    ASSERT_FALSE(gateway->wait_event(event).empty()) << event;
  }
  client.Close();
  for (auto& result : results) {
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(result.get(), gw::ERR_CLIENT_QUITTING);
  }
}

TEST_F(LifecycleTest, UninstanceWakesAWaitingRequestAndFreesNothingUnderIt) {
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 600), 0);
  auto gateway = start_data_server(data_script("sub:silent"));
  auto* client = dynamic_cast<gw::KvrGatewayClient*>(
      gw::ClientFactory::Instance()->CreateClient(false, nullptr));
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(login(*client, *gateway), 0);
  auto result = std::async(std::launch::async, [client] {
    model::SubscribeAll all;
    return client->SubscribeAll(model::ADD, &all);
  });
  ASSERT_FALSE(gateway->wait_event("subscribe d1").empty());
  gw::ClientFactory::Uninstance();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(result.get(), gw::ERR_CLIENT_QUITTING);
  EXPECT_EQ(events_with(*gateway, "subscribe d1").size(), 1u);  // no further tries
}

// A typed subscribe's tries are one operation: an Uninstance that comes between two of them, or
// during one, never frees the client under the next (under AddressSanitizer a use after free
// would show here).
TEST_F(LifecycleTest, TheTypedSubscribesHoldTheClientAcrossTheirTries) {
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 1), 0);
  ASSERT_EQ(gw::set_int_property_value("subscribe_try_count", 4), 0);
  auto gateway = start_data_server(data_script("sub:silent"));
  const std::function<int(gw::KvrGatewayClient&)> forms[] = {
      [](gw::KvrGatewayClient& c) {
        model::SubscribeAll all;
        return c.SubscribeAll(model::ADD, &all);
      },
      [](gw::KvrGatewayClient& c) {
        model::SubscribeBySourceType by_source;
        return c.SubscribeBySourceType(model::ADD, &by_source);
      },
      [](gw::KvrGatewayClient& c) {
        model::SubscribeByID by_id;
        return c.SubscribeByID(model::ADD, &by_id);
      },
  };
  unsigned seed = 11;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    auto* client = dynamic_cast<gw::KvrGatewayClient*>(
        gw::ClientFactory::Instance()->CreateClient(false, nullptr));
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(login(*client, *gateway), 0);
    auto result = std::async(std::launch::async, [&] { return forms[round % 3](*client); });
    // Anywhere within the first three tries, at the end of one of them too.
    std::this_thread::sleep_for(std::chrono::milliseconds(800 + rand_r(&seed) % 2000));
    gw::ClientFactory::Uninstance();
    ready_or_exit(result, 20s, "the typed subscribe");
    EXPECT_EQ(result.get(), gw::ERR_CLIENT_QUITTING);
  }
}

TEST_F(LifecycleTest, CloseDuringALoginEndsItAndALaterLoginWorks) {
  // The first connection never answers the login; the second does.
  auto gateway = start_data_server("read-login,sleep=5000;" + data_script("push:2/push-at:login"));
  ASSERT_EQ(gw::set_int_property_value("login_try_count", 5), 0);
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(client.AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  auto result = std::async(std::launch::async, [&client] { return client.Login("user", "pw"); });
  ASSERT_FALSE(gateway->wait_event("login d1").empty());
  client.Close();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(result.get(), gw::ERR_CLIENT_QUITTING);
  // Close forgot nothing it must not: the data server is still known, and the pools start again.
  EXPECT_EQ(client.Login("user", "pw"), 0);
  EXPECT_TRUE(handle_.wait_records(2));
}

TEST_F(LifecycleTest, DestroyingTheClientDuringALoginWaitsForItToEnd) {
  auto gateway = start_data_server("read-login,sleep=5000");
  ASSERT_EQ(gw::set_int_property_value("login_try_count", 5), 0);
  auto* client = gw::ClientFactory::Instance()->CreateClient(false, nullptr);
  auto* kvr = dynamic_cast<gw::KvrGatewayClient*>(client);
  ASSERT_NE(kvr, nullptr);
  ASSERT_EQ(kvr->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  auto result = std::async(std::launch::async, [kvr] { return kvr->Login("user", "pw"); });
  ASSERT_FALSE(gateway->wait_event("login d1").empty());
  gw::ClientFactory::Uninstance();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(result.get(), gw::ERR_CLIENT_QUITTING);
  EXPECT_EQ(wait_events(*gateway, "login d1", 1), 1u);  // no further attempt
}

TEST_F(LifecycleTest, CloseDuringARelogByItselfEndsEveryThread) {
  // The first connection ends after one accepted subscription; on the second, the relogin
  // waits either for its login reply or for the answer to its replayed subscription. At the
  // default receive time-out Close still returns at once, and the relogin it ended reports
  // nothing.
  struct Case {
    const char* name;
    std::string second;
    const char* reached;  // the gateway event that shows the relogin waiting
  };
  const Case cases[] = {
      {"in its login", "read-login,silent", "login d1"},
      {"in its replay", data_script("sub:silent"), "subscribe d1"},
  };
  ASSERT_EQ(gw::set_int_property_value("recv_wait_timeout", 30), 0);
  ASSERT_EQ(gw::set_int_property_value("recv_n_timeout", 3), 0);
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gateway = start_data_server(data_script("sub:accept/close-after-sub:1") + ";" + c.second);
    const int threads = count_entries("/proc/self/task");
    RecordingHandle handle;
    gw::KvrGatewayClient client;
    client.RegistHandle(&handle);
    ASSERT_EQ(login(client, *gateway), 0);
    model::SubscribeAll all;
    ASSERT_EQ(client.SubscribeAll(model::ADD, &all), 0);
    ASSERT_EQ(wait_events(*gateway, c.reached, 2), 2u);
    const auto events_before = handle.events();
    const auto start = std::chrono::steady_clock::now();
    auto closed = std::async(std::launch::async, [&client] { client.Close(); });
    ASSERT_EQ(closed.wait_for(20s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(count_entries("/proc/self/task"), threads);
    // Every thread of the session has been joined: nothing can report any more.
    EXPECT_EQ(handle.events(), events_before);
  }
}

// Close ends the receive of a running session at once, and quietly: no warning that the stream
// is invalid, no relogin asked for by a session that is going away.
TEST_F(LifecycleTest, CloseOfARunningSessionLogsNoWarning) {
  LogCapture& log = LogCapture::instance();
  auto gateway = start_data_server(data_script("push:1000000/rate:2000/push-at:login"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RecordingHandle handle;
    gw::KvrGatewayClient client;
    client.RegistHandle(&handle);
    ASSERT_EQ(login(client, *gateway), 0);
    ASSERT_TRUE(handle.wait_records(20));
    log.clear();
    client.Close();
    for (const std::string& line : log.lines()) {
      EXPECT_EQ(line.find("WARNING: "), std::string::npos) << line;
      EXPECT_EQ(line.find("ERROR: "), std::string::npos) << line;
    }
  }
}

// A Close on another thread that ends just before a login takes the session: the login ends
// before it reaches the server, and the client stays closed, with no thread left running.
TEST_F(LifecycleTest, ALoginOvertakenByCloseLeavesNoSessionRunning) {
  auto gateway = start_data_server(data_script("sub:accept"));
  const int threads = count_entries("/proc/self/task");
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  model::SubscribeAll all;
  ASSERT_EQ(client.SubscribeAll(model::ADD, &all), 0);  // a saved frame for the replay

  // The login's thread is stopped at its line, on the console, while the Close runs. No thread
  // of the session logs on its own meanwhile (trace off), and the console is off before the
  // Close, whose threads log as they end: none waits for the console lock the login's holds.
  ASSERT_EQ(gw::set_int_property_value("global_trace", 0), 0);
  ASSERT_EQ(gw::set_int_property_value("heartbeat_trace", 0), 0);
  std::atomic<bool> once{false};
  ConsoleTap tap([&](const std::string& line) {
    if (line.find("begin to login data server by password!") == std::string::npos) return;
    if (once.exchange(true)) return;
    gw::close_cout_log();
    std::thread([&client] { client.Close(); }).join();
  });
  auto login = std::async(std::launch::async, [&client] { return client.Login("user", "secret"); });
  ready_or_exit(login, 20s, "the login that a Close overtook");
  EXPECT_EQ(login.get(), gw::ERR_CLIENT_QUITTING);
  EXPECT_TRUE(wait_threads(threads));
  EXPECT_EQ(count_events(*gateway, "login d1"), 1);
}

TEST_F(LifecycleTest, ALoginAfterCloseDeliversToTheCurrentHandler) {
  auto gateway = start_data_server(data_script("push:3/push-at:login"));
  RecordingHandle second;
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  ASSERT_TRUE(handle_.wait_records(3));
  client.Close();
  EXPECT_FALSE(client.dispatch_pool_start());
  client.RegistHandle(&second);
  ASSERT_EQ(client.Login("user", "secret"), 0);
  ASSERT_TRUE(second.wait_records(3));
  EXPECT_EQ(handle_.records().size(), 3u);
}

TEST_F(LifecycleTest, CloseFromACallbackNeverWaitsForItsOwnThread) {
  auto gateway = start_data_server(data_script("push:50/push-at:login") + ";" +
                                   data_script("push:1/push-at:login"));
  std::promise<void> closed;
  std::atomic<bool> once{false};
  gw::KvrGatewayClient client;
  handle_.set_on_market_data([&] {
    if (!once.exchange(true)) {
      client.Close();
      closed.set_value();
    }
  });
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  ASSERT_EQ(closed.get_future().wait_for(20s), std::future_status::ready);
  // The client is usable again from the host's thread.
  handle_.set_on_market_data(nullptr);
  EXPECT_EQ(client.Login("user", "secret"), 0);
}

// A login from a callback while another thread closes the client: the Close waits for the
// callback's thread, so that login must give way to it rather than wait for the Close.
TEST_F(LifecycleTest, ALoginFromACallbackGivesWayToACloseOnAnotherThread) {
  auto gateway = start_data_server(data_script("push:50/push-at:login"));
  std::promise<void> in_callback;
  std::promise<int> relogin;
  std::atomic<bool> once{false};
  std::atomic<bool> closing{false};
  gw::KvrGatewayClient client;
  handle_.set_on_market_data([&] {
    if (once.exchange(true)) return;
    in_callback.set_value();
    while (!closing) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);  // the Close is joining this thread by now
    relogin.set_value(client.Login("user", "secret"));
  });
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  ASSERT_EQ(in_callback.get_future().wait_for(20s), std::future_status::ready);
  closing = true;
  auto closed = std::async(std::launch::async, [&client] { client.Close(); });
  ASSERT_EQ(closed.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(relogin.get_future().get(), gw::ERR_CLIENT_QUITTING);
  EXPECT_FALSE(client.dispatch_pool_start());
}

// A worker's callback closes the client, then logs in again while the host logs in on its own
// thread. The host's login starts the workers anew, that worker among them, while it is still
// inside its callback: neither login may wait for the other. Both return, and that worker goes
// on as the one worker of its queue.
TEST_F(LifecycleTest, ALoginFromAWorkerCallbackBesideAHostLogin) {
  ASSERT_EQ(gw::set_int_property_value("login_try_count", 5), 0);
  auto gateway = start_data_server(data_script("push:1000000/rate:200/push-at:login"));
  const int threads = count_entries("/proc/self/task");
  std::promise<int> callback_login;
  gw::KvrGatewayClient client;
  auto host_login = host_login_after_a_callback_close(
      client, *gateway, [&] { callback_login.set_value(client.Login("user", "secret")); });
  auto from_callback = callback_login.get_future();
  ready_or_exit(host_login, 20s, "the host's login");
  ready_or_exit(from_callback, 20s, "the login from the worker's callback");
  EXPECT_EQ(host_login.get(), 0);
  EXPECT_EQ(from_callback.get(), 0);
  // Records flow again, and the client runs its usual threads: the session's two, the two
  // stages and one worker per queue.
  EXPECT_TRUE(handle_.wait_records(handle_.records().size() + 5));
  EXPECT_TRUE(wait_threads(threads + 6)) << count_entries("/proc/self/task") - threads;
}

// A worker's callback closes the client a second time while the host's login, made after the
// first Close, is starting the pipeline and the session again. That Close is not lost: the
// login it overtook says so and the client ends closed, with nothing delivered afterwards.
TEST_F(LifecycleTest, ACloseFromAWorkerCallbackDuringAHostLoginCloses) {
  auto gateway = start_data_server(data_script("push:1000000/rate:500/push-at:login"));
  const int threads = count_entries("/proc/self/task");
  std::promise<void> closed_again;
  gw::KvrGatewayClient client;
  auto host_login = host_login_after_a_callback_close(client, *gateway, [&] {
    client.Close();
    closed_again.set_value();
  });
  auto second_close = closed_again.get_future();
  ready_or_exit(second_close, 20s, "the second Close from the worker's callback");
  ready_or_exit(host_login, 20s, "the host's login");
  EXPECT_EQ(host_login.get(), gw::ERR_CLIENT_QUITTING);
  EXPECT_FALSE(client.dispatch_pool_start());
  EXPECT_TRUE(wait_threads(threads));
  const size_t delivered = handle_.records().size();
  EXPECT_FALSE(handle_.wait_records(delivered + 1, 1s));
  // Every session the client logged in is closed.
  for (const std::string& login : events_with(*gateway, "login d1")) {
    EXPECT_TRUE(session_ended(*gateway, login)) << login;
  }
}

// Uninstance from a callback returns at once, and the client is destroyed on a thread of its
// own once that callback has returned. A later Uninstance or fini_env on another thread waits
// for that destruction, after which no thread of the client is left and the host may free its
// handler. CreateClient does not wait for it: the client it makes is a new one.
TEST_F(LifecycleTest, UninstanceFromACallbackCanBeWaitedFor) {
  struct Case {
    const char* name;
    std::function<void()> call;
    bool waits;
  };
  const Case cases[] = {
      {"Uninstance", [] { gw::ClientFactory::Uninstance(); }, true},
      {"CreateClient", [] { gw::ClientFactory::Instance()->CreateClient(false, nullptr); }, false},
      // Last: the environment is set up again below.
      {"fini_env", [] { gw::fini_env(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gateway = start_data_server(data_script("push:50/push-at:login"));
    const int threads = count_entries("/proc/self/task");
    auto handle = std::make_unique<RecordingHandle>();
    std::promise<void> logged_in;
    std::shared_future<void> login_returned = logged_in.get_future().share();
    std::promise<void> uninstanced;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> once{false};
    auto* kvr = dynamic_cast<gw::KvrGatewayClient*>(
        gw::ClientFactory::Instance()->CreateClient(false, nullptr));
    ASSERT_NE(kvr, nullptr);
    handle->set_on_market_data([&] {
      if (once.exchange(true)) return;
      // Records come from the login on: the client is let go of once the login has returned,
      // never during it (that would end the login too, with -2104).
      login_returned.wait_for(20s);
      gw::ClientFactory::Uninstance();
      uninstanced.set_value();
      released.wait();
    });
    kvr->RegistHandle(handle.get());
    const int ret = login(*kvr, *gateway);
    logged_in.set_value();
    ASSERT_EQ(ret, 0);
    ASSERT_EQ(uninstanced.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_EQ(gw::ClientFactory::client_, nullptr);

    auto waited = std::async(std::launch::async, c.call);
    if (c.waits) {
      // The destruction waits for the callback, which waits for the test.
      EXPECT_EQ(waited.wait_for(300ms), std::future_status::timeout)
          << "returned while the client still runs";
    } else {
      EXPECT_EQ(waited.wait_for(20s), std::future_status::ready)
          << "waited for the callback of a client it does not use";
    }
    release.set_value();
    ASSERT_EQ(waited.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(gateway->wait_event("eof d1").empty());
    EXPECT_TRUE(wait_threads(threads));  // the waiting thread of std::async ends on its own
    // After CreateClient the retired client may still be ending: the factory's next Uninstance
    // waits for it, and only then may the handler go.
    gw::ClientFactory::Uninstance();
    handle.reset();
  }
  ASSERT_NO_FATAL_FAILURE(prepare_protocol_env({}));
}

// However long an idle stage or worker sleeps on its queue, Close stops every one of them at
// once rather than waiting out the sleep (at 10 s a stage would keep Close for 10 s).
TEST_F(LifecycleTest, CloseDoesNotWaitOutTheIdleSleep) {
  ASSERT_EQ(gw::set_int_property_value("thread_sleep_time", 10000000), 0);
  ASSERT_EQ(gw::set_int_property_value("thread_pool_init_size", 4), 0);
  auto gateway = start_data_server(data_script(""));
  const int threads = count_entries("/proc/self/task");
  gw::KvrGatewayClient client;
  ASSERT_EQ(login(client, *gateway), 0);
  std::this_thread::sleep_for(200ms);  // every stage and worker is asleep on its empty queue
  auto closed = std::async(std::launch::async, [&client] { client.Close(); });
  ASSERT_EQ(closed.wait_for(3s), std::future_status::ready) << "Close waited out the sleep";
  EXPECT_TRUE(wait_threads(threads));
}

// What waits behind a slow handler when the client closes is let go of with the workers: the
// road keeps nothing of the session, and none of it is delivered afterwards. Nor does it keep
// what it grew for the session: a host that logs in and closes again and again, keeping
// delivered records (forbid-destruct) in every other run, finds the road back to its small
// fixed size after every Close, however long the backlog was.
TEST_F(LifecycleTest, CloseReleasesTheBacklog) {
  auto gateway = start_data_server(data_script("push:1000000/rate:50000/push-at:login"));
  auto* client = dynamic_cast<gw::KvrGatewayClient*>(
      gw::ClientFactory::Instance()->CreateClient(false, nullptr));
  ASSERT_NE(client, nullptr);
  handle_.set_on_market_data([] { std::this_thread::sleep_for(1ms); });
  client->RegistHandle(&handle_);
  const gw::MessagePipeline& road = gw::detail::ClientAccess::core(*client).pipeline();
  // A block of each of its queues (stages, answers, the way back from the workers).
  constexpr size_t kIdleQueueBytes = 64 << 10;
  for (int cycle = 0; cycle < 4; ++cycle) {
    const bool keep_records = cycle % 2 == 1;
    SCOPED_TRACE(keep_records ? "forbid_destruct on" : "forbid_destruct off");
    ASSERT_EQ(gw::set_int_property_value("forbid_destruct", keep_records ? 1 : 0), 0);
    const size_t before = handle_.records().size();
    ASSERT_EQ(login(*client, *gateway), 0);
    ASSERT_TRUE(handle_.wait_records(before + 50));
    const auto backlog = [&road] { return gw::RoadProbe::record_bytes(road) > (1u << 20); };
    for (int i = 0; i < 500 && !backlog(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(backlog()) << "no backlog built up behind the handler";
    client->Close();
    EXPECT_EQ(gw::RoadProbe::record_bytes(road), 0u);
    EXPECT_LE(road.queue_capacity() * sizeof(void*), kIdleQueueBytes);
    client->clear_expire_message();
    const size_t delivered = handle_.records().size();
    EXPECT_FALSE(handle_.wait_records(delivered + 1, 300ms));
  }
  gw::set_int_property_value("forbid_destruct", 0);
  gw::ClientFactory::Uninstance();
}

TEST_F(LifecycleTest, ManyLoginCloseCyclesLeaveNoThreadOrDescriptor) {
  auto gateway = start_data_server(data_script(""));
  ASSERT_EQ(gw::set_int_property_value("thread_pool_init_size", 1), 0);
  auto cycle = [&] {
    gw::KvrGatewayClient client;
    EXPECT_EQ(client.AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
    EXPECT_EQ(client.Login("user", "secret"), 0);
    client.Close();
  };
  cycle();  // lets the process make what it keeps for good (TLS, thread manager)
  const int threads = count_entries("/proc/self/task");
  const int descriptors = count_entries("/proc/self/fd");
  // A data login takes a second by itself: 100 cycles run ten at a time.
  std::vector<std::thread> runners;
  for (int t = 0; t < 10; ++t) {
    runners.emplace_back([&] {
      for (int i = 0; i < 10; ++i) cycle();
    });
  }
  for (auto& runner : runners) runner.join();
  EXPECT_EQ(count_entries("/proc/self/task"), threads);
  EXPECT_EQ(count_entries("/proc/self/fd"), descriptors);
  EXPECT_EQ(wait_events(*gateway, "login d1", 101), 101u);
}

}  // namespace
}  // namespace kvr_test
