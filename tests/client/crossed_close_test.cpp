// Two clients ending each other from inside their own callbacks at the same moment: neither
// thread may wait for the other, whatever the callback and however the client is ended.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "client/client_test_support.h"
#include "kvr_gateway/client_factory.h"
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
    ASSERT_EQ(y->Login("user", "secret"), 0);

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

}  // namespace
}  // namespace kvr_test
