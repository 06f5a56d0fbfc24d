// Host code runs with no lock of the library's held: a host thread may hold a lock of its own, or
// the factory's mutex, across any call while a callback or the log sink takes that lock. And a
// request on another thread never breaks a login: it waits for nothing of the login's and never
// goes out before the login's frame.
#include <ace/Recursive_Thread_Mutex.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "client/client_test_support.h"
#include "client/locking_sink.h"
#include "kvr_gateway/client_factory.h"
#include "support/bounded_wait.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace kvr_test {
namespace {

class HostLockTest : public ClientTest {
 protected:
  void TearDown() override { gw::ClientFactory::Uninstance(); }
};

// The login callbacks take the factory's mutex, as a host that makes its calls in sequences under
// that mutex does.
class FactoryMutexHandle : public RecordingHandle {
 public:
  void OnLoginSuccess() override { Take(); }
  void OnLoginFailed(int, const std::string&) override { Take(); }

  std::promise<void> entered;

 private:
  void Take() {
    if (!entered_once_.exchange(true)) entered.set_value();
    gw::get_factory_mutex().acquire();
    gw::ClientFactory::Instance();
    gw::get_factory_mutex().release();
  }
  std::atomic<bool> entered_once_{false};
};

// A host thread holds the factory's mutex while it ends the client whose login callback waits
// for that mutex: the end neither waits for the callback nor for a lock the callback's login
// holds, and the login returns once the host lets go.
TEST_F(HostLockTest, EndingTheClientUnderTheFactoryMutexWhileALoginCallbackWaitsForIt) {
  struct Case {
    const char* script;  // the data server's
    bool uninstance;     // else Close
  };
  const Case cases[] = {{"data-login", false},
                        {"data-login", true},
                        {"login-refuse=401/refused", false},
                        {"login-refuse=401/refused", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + (c.uninstance ? " / Uninstance" : " / Close"));
    auto gateway = start_data_server(std::string(c.script) + ",serve");
    FactoryMutexHandle handle;
    auto* client = dynamic_cast<gw::KvrGatewayClient*>(
        gw::ClientFactory::Instance()->CreateClient(false, nullptr));
    ASSERT_NE(client, nullptr);
    client->RegistHandle(&handle);
    ASSERT_EQ(client->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
    std::future<int> login;
    auto host = std::async(std::launch::async, [&] {
      gw::get_factory_mutex().acquire();
      login = std::async(std::launch::async, [client] { return client->Login("user", "secret"); });
      auto entered = handle.entered.get_future();
      const bool in_callback = entered.wait_for(10s) == std::future_status::ready;
      if (c.uninstance) {
        gw::ClientFactory::Uninstance();
      } else {
        client->Close();
      }
      gw::get_factory_mutex().release();
      return in_callback;
    });
    ready_or_exit(host, 15s, "ending the client under the factory's mutex");
    EXPECT_TRUE(host.get()) << "the login callback never came";
    ready_or_exit(login, 15s, "the login whose callback waited for the factory's mutex");
    login.get();
    gw::ClientFactory::Uninstance();
  }
}

// A host thread holding the sink's lock calls into the library while another thread logs under
// a lock of the library's that the call needs: the line reaches the sink from the log thread,
// which neither waits for, so neither waits for the other.
TEST_F(HostLockTest, TheLogSinkIsCalledWithNoLockOfTheLibrarysHeld) {
  TempDir certs;
  certs.write("ca.pem", TestIdentity::make_ca("host lock test CA").certificate_pem());
  const std::string ca_folder = certs.path().string();
  auto gateway = start_data_server("data-login,serve");
  struct Case {
    const char* line;  // logged under the library's lock
    std::function<void()> log_under_lock;
    std::function<void()> call_needing_it;
  };
  gw::KvrGatewayClient* client = nullptr;
  const Case cases[] = {
      // The factory's mutex: a TLS client's certificates load under it.
      {"Total loaded",
       [&] {
         client = dynamic_cast<gw::KvrGatewayClient*>(
             gw::ClientFactory::Instance()->CreateClient(true, ca_folder.c_str()));
       },
       [] { gw::ClientFactory::Instance(); }},
      // The client's life: the pipeline starts under its lock.
      {"threadPool starts successfully",
       [&] {
         ASSERT_EQ(client->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
         client->Login("user", "secret");
       },
       [&] { client->Close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    static std::deque<LockingSink> sinks;
    LockingSink& sink = sinks.emplace_back(c.line);
    gw::regist_log_handle(&sink);
    std::unique_lock<std::mutex> held(sink.host_lock);
    auto logging = std::async(std::launch::async, c.log_under_lock);
    auto entered = sink.entered.get_future();
    ASSERT_EQ(entered.wait_for(10s), std::future_status::ready) << "the line never came";
    auto call = std::async(std::launch::async, c.call_needing_it);
    ready_or_exit(call, 10s, "a call needing the lock under which the sink was called");
    held.unlock();
    ready_or_exit(logging, 10s, "the call that logged");
    gw::regist_log_handle(&LogCapture::instance());  // the sink the other tests read
  }
  ASSERT_NE(client, nullptr);
}

// Requests on other threads while a client logs in again and again: every login succeeds, and no
// request goes out on a connection before its login's frame (the server would refuse the login).
// Subscriptions are saved for every later login's replay; queries and playbacks are not, so they
// keep the requests coming without the replay growing.
TEST_F(HostLockTest, RequestsOnOtherThreadsNeverBreakALogin) {
  auto gateway = start_data_server(data_script("sub:accept/pb:accept/query:1f"));
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(client.AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  const std::function<int()> requests[] = {
      [&] {
        model::MDQueryRequest request;
        request.set_querytype(1002);
        std::vector<model::MDQueryResponse*>* responses = nullptr;
        const int ret = client.RequestMDQuery(&request, responses);
        client.ReleaseQueryResult(responses);
        return ret;
      },
      [&] {
        return client.RequestPlayback({"A.SH"}, "20240101093000", "20240101150000", model::MD_TICK,
                                      model::FORWARD_EXRIGHTS, false);
      },
      [&] {
        model::SubscribeAll all;
        all.add_marketdatatypes(model::MD_TICK);
        const int ret = client.SubscribeAll(model::COVERAGE, &all);
        std::this_thread::sleep_for(200ms);
        return ret;
      },
  };
  std::vector<std::thread> requesters;
  for (const auto& request : requests) {
    requesters.emplace_back([&] {
      while (!done.load()) answered += request() == 0 ? 1 : 0;
    });
  }
  requesters.emplace_back([&] {
    while (!done.load()) answered += requests[0]() == 0 ? 1 : 0;
  });
  constexpr int kLogins = 8;
  int succeeded = 0;
  for (int i = 0; i < kLogins; ++i) {
    const int ret = client.Login("user", "secret");
    EXPECT_EQ(ret, 0) << "login " << i;
    succeeded += ret == 0 ? 1 : 0;
    std::this_thread::sleep_for(100ms);  // the requests go out on the session meanwhile
    if (i + 1 < kLogins) client.Close();
  }
  done = true;
  for (auto& t : requesters) t.join();
  EXPECT_EQ(succeeded, kLogins);
  EXPECT_GT(answered.load(), 0) << "no request was answered while logged in";
  EXPECT_EQ(count_events(*gateway, "login "), kLogins);
}

}  // namespace
}  // namespace kvr_test
