// Two clients ending each other from inside their own callbacks at the same moment: neither
// thread may wait for the other, whatever the callback and however the client is ended. And a
// call on one client while the other ends itself from a callback that goes on: the call waits
// for nothing of the other's.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "client/client_test_support.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/client_lease.h"
#include "support/bounded_wait.h"

namespace kvr_test {
namespace {

// Lets two callbacks go on only once both are inside their call, so that each ends the other
// client while that one's callback runs. Bounded: a side that never comes is reported.
class Meeting {
 public:
  bool Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    met_.notify_all();
    return met_.wait_for(lock, 10s, [this] { return arrived_ >= 2; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable met_;
  int arrived_ = 0;
};

// Runs `hook` once, inside the first call of the chosen callback.
class EndingHandle : public RecordingHandle {
 public:
  enum Callback { kMarketData, kNoConnections };

  EndingHandle(Callback which, std::function<void()> hook) : which_(which), hook_(std::move(hook)) {
    if (which_ == kMarketData) set_on_market_data([this] { Fire(); });
  }
  void OnNoConnections() override {
    RecordingHandle::OnNoConnections();
    if (which_ == kNoConnections) Fire();
  }
  std::future<void> done() { return done_.get_future(); }

 private:
  void Fire() {
    if (fired_.exchange(true)) return;
    hook_();
    done_.set_value();
  }

  const Callback which_;
  const std::function<void()> hook_;
  std::atomic<bool> fired_{false};
  std::promise<void> done_;
};

class CrossedCloseTest : public ClientTest {};

// X's callback ends Y while Y's callback ends X. The clients come from the two factories, so
// Uninstance can end either; with Close each is closed where it stands.
TEST_F(CrossedCloseTest, TwoClientsEndingEachOtherFromTheirCallbacksBothReturn) {
  enum Ending { kClose, kUninstance };
  struct Case {
    const char* name;
    EndingHandle::Callback x_callback;
    Ending ending;
  };
  const Case cases[] = {
      {"OnMarketData/Close", EndingHandle::kMarketData, kClose},
      {"OnMarketData/Uninstance", EndingHandle::kMarketData, kUninstance},
      {"OnNoConnections/Close", EndingHandle::kNoConnections, kClose},
      {"OnNoConnections/Uninstance", EndingHandle::kNoConnections, kUninstance},
  };
  const std::string pushing = data_script("push:1000000/rate:200/push-at:login");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // X's session either pushes, or ends after its login and finds no server for its relogin.
    const std::string x_script = c.x_callback == EndingHandle::kMarketData
                                     ? pushing
                                     : "data-login,market=for:300/beat:100;close";
    TestGateway gateway({"--server", "x:plain:" + x_script, "--server", "y:plain:" + pushing});
    ASSERT_TRUE(gateway.ready());
    const int threads = count_entries("/proc/self/task");

    auto* x = dynamic_cast<gw::KvrGatewayClient*>(
        gw::ClientFactory::Instance()->CreateClient(false, nullptr));
    auto* y = dynamic_cast<gw::KvrGatewayClient*>(
        gw::ZarqClientFactory::Instance()->CreateClient(false, nullptr));
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    Meeting meeting;
    std::atomic<bool> met{true};
    auto end = [&](gw::KvrGatewayClient* other, bool other_is_x) {
      met = meeting.Arrive() && met;
      if (c.ending == kClose) {
        other->Close();
      } else if (other_is_x) {
        gw::ClientFactory::Uninstance();
      } else {
        gw::ZarqClientFactory::Uninstance();
      }
    };
    EndingHandle x_handle(c.x_callback, [&] { end(y, false); });
    EndingHandle y_handle(EndingHandle::kMarketData, [&] { end(x, true); });
    auto x_done = x_handle.done();
    auto y_done = y_handle.done();
    x->RegistHandle(&x_handle);
    y->RegistHandle(&y_handle);
    ASSERT_EQ(x->AddServerInfo("127.0.0.1", gateway.port("x")), 0);
    ASSERT_EQ(y->AddServerInfo("127.0.0.1", gateway.port("y")), 0);
    ASSERT_EQ(x->Login("user", "secret"), 0);
    // Y's records flow from its login on, so the meeting, and X's end of Y, may come before Y's
    // Login has returned: a login that a Close overtook returns ERR_CLIENT_QUITTING.
    const int y_login = y->Login("user", "secret");
    ASSERT_TRUE(y_login == 0 || y_login == gw::ERR_CLIENT_QUITTING) << y_login;

    ready_or_exit(x_done, 30s, "X's callback ending Y");
    ready_or_exit(y_done, 30s, "Y's callback ending X");
    EXPECT_TRUE(met) << "the two callbacks did not run at the same time";
    // Both clients are ended: closed in place, or destroyed by their factories.
    gw::ClientFactory::Uninstance();
    gw::ZarqClientFactory::Uninstance();
    EXPECT_TRUE(wait_threads(threads));
    EXPECT_TRUE(session_ended(gateway, events_with(gateway, "login y").back()));
  }
}

// Client Y ends itself from inside one of its callbacks, which then goes on: it sleeps, or waits
// for X's call on another thread. X's call waits for nothing of Y's, since Y is not the client it
// uses (or, closed, Y's callbacks are nothing its call needs): it returns at once, whichever
// factory Y comes from and however Y was ended. An Uninstance of the other factory waits for
// nothing of Y's either; Y's own factory's waits for Y.
struct OwnWaitCase {
  const char* name;
  bool zarq;        // Y is the ZarqClientFactory's client, else the ClientFactory's
  bool uninstance;  // Y's callback calls its factory's Uninstance, else Y's Close
};

void PrintTo(const OwnWaitCase& c, std::ostream* out) { *out << c.name; }

class OwnClientWaitTest : public ClientTest, public ::testing::WithParamInterface<OwnWaitCase> {
 protected:
  void TearDown() override {
    gw::ClientFactory::Uninstance();
    gw::ZarqClientFactory::Uninstance();
  }
};

TEST_P(OwnClientWaitTest, ACallWaitsForNoCallbackOfAnotherClient) {
  const OwnWaitCase& c = GetParam();
  using Clock = std::chrono::steady_clock;
  // Far below the slow callback, far above a call that waits for nothing.
  constexpr auto kSlow = 2500ms;
  constexpr auto kBound = 1000ms;
  struct XCall {
    const char* name;
    std::function<void()> run;
    // It ends the ClientFactory's client: Y itself, which it then waits for, while Y is still
    // that client (Y closed, not let go of).
    bool ends_factory_client;
  };
  const XCall x_calls[] = {
      {"ClientLease::Create and a request",
       [] {
         const gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
         ASSERT_TRUE(lease);
         model::PlaybackRequest request;
         request.set_sorttype(0);
         EXPECT_NE(lease->RequestPlayback(&request), 0);
       },
       false},
      {"ClientLease::Create and its Uninstance (a failed login)",
       [] {
         gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
         ASSERT_TRUE(lease);
         lease.Uninstance();
         EXPECT_FALSE(lease);
       },
       true},
      {"CreateClient of Y's factory",
       [&c] {
         EXPECT_NE(c.zarq ? static_cast<gw::ClientInterface*>(
                                gw::ZarqClientFactory::Instance()->CreateClient(false, nullptr))
                          : gw::ClientFactory::Instance()->CreateClient(false, nullptr),
                   nullptr);
       },
       false},
      {"Uninstance of the other factory",
       [&c] {
         if (c.zarq) {
           gw::ClientFactory::Uninstance();
         } else {
           gw::ZarqClientFactory::Uninstance();
         }
       },
       false},
  };
  for (const XCall& x : x_calls) {
    if (x.ends_factory_client && !c.zarq && !c.uninstance) continue;
    for (const bool crossed : {false, true}) {
      SCOPED_TRACE(std::string(x.name) + (crossed ? ", Y's callback waits for it" : ", Y sleeps"));
      auto gateway = start_data_server(data_script("push:1000000/rate:200/push-at:login"));
      const int threads = count_entries("/proc/self/task");
      gw::ClientInterface* y_interface =
          c.zarq ? gw::ZarqClientFactory::Instance()->CreateClient(false, nullptr)
                 : gw::ClientFactory::Instance()->CreateClient(false, nullptr);
      auto* y = dynamic_cast<gw::KvrGatewayClient*>(y_interface);
      ASSERT_NE(y, nullptr);

      std::promise<void> ended;
      std::promise<void> x_returned;
      std::shared_future<void> x_done = x_returned.get_future().share();
      std::atomic<bool> saw_x{false};
      // Records come from the login on: Y ends itself once its login has returned, never during
      // it (that would end the login too).
      std::promise<void> logged_in;
      std::shared_future<void> y_logged_in = logged_in.get_future().share();
      EndingHandle y_handle(EndingHandle::kMarketData, [&] {
        y_logged_in.wait_for(20s);
        if (!c.uninstance) {
          y->Close();
        } else if (c.zarq) {
          gw::ZarqClientFactory::Uninstance();
        } else {
          gw::ClientFactory::Uninstance();
        }
        ended.set_value();
        if (crossed) {
          saw_x = x_done.wait_for(2 * kSlow) == std::future_status::ready;
        } else {
          std::this_thread::sleep_for(kSlow);
        }
      });
      auto y_done = y_handle.done();
      y->RegistHandle(&y_handle);
      const int login_result = login(*y, *gateway);
      logged_in.set_value();
      ASSERT_EQ(login_result, 0);
      ASSERT_EQ(ended.get_future().wait_for(20s), std::future_status::ready);

      auto call = std::async(std::launch::async, [&] {
        const Clock::time_point start = Clock::now();
        x.run();
        const auto took = Clock::now() - start;
        x_returned.set_value();
        return std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
      });
      ready_or_exit(call, 30s, "X's call");
      EXPECT_LT(call.get(), kBound.count()) << "ms: X's call waited for Y's callback";
      // Y's own factory's Uninstance waits for Y, whether it let go of Y before or does now.
      auto own = std::async(std::launch::async, [&c] {
        if (c.zarq) {
          gw::ZarqClientFactory::Uninstance();
        } else {
          gw::ClientFactory::Uninstance();
        }
      });
      ready_or_exit(own, 30s, "Uninstance of Y's factory");
      EXPECT_EQ(y_done.wait_for(0s), std::future_status::ready)
          << "Uninstance of Y's factory returned while Y's callback still ran";
      if (crossed) EXPECT_TRUE(saw_x) << "Y's callback and X's call waited for each other";

      gw::ClientFactory::Uninstance();
      gw::ZarqClientFactory::Uninstance();
      EXPECT_TRUE(wait_threads(threads));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OwnClient, OwnClientWaitTest,
                         ::testing::Values(OwnWaitCase{"ZarqUninstance", true, true},
                                           OwnWaitCase{"ZarqClose", true, false},
                                           OwnWaitCase{"RetiredByUninstance", false, true},
                                           OwnWaitCase{"ClientFactoryClose", false, false}),
                         [](const ::testing::TestParamInfo<OwnWaitCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kvr_test
