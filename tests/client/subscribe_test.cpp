// Subscriptions over loopback against the test gateway: the three typed forms and Subscribe,
// accepted, refused and unanswered, and requests waiting side by side.
#include <atomic>
#include <future>
#include <thread>

#include "client/client_test_support.h"

namespace kvr_test {
namespace {

// One subscribe form: how to call it, and what the gateway must find in the request.
struct Form {
  // Used for SCOPED_TRACE, and compared with "Subscribe" in the unanswered test to tell the typed
  // forms from the plain one.
  const char* name;
  // Makes one subscribe call on a logged-in client and returns the client's code unchanged.
  std::function<int(gw::KvrGatewayClient&)> call;
  // Checked against the request decoded from the gateway's "subscribe d1" event, so it tests what
  // went over the wire, not what was built locally.
  std::function<bool(const model::MDSubscribeRequest&)> sent;
};

// Each form uses a different action type (ADD, COVERAGE, DECREASE, CANCEL), so every predicate
// also proves its action reached the frame. Tests that count frames cumulatively depend on this
// order, with the plain Subscribe last.
std::vector<Form> forms() {
  return {
      {"SubscribeAll",
       [](gw::KvrGatewayClient& c) {
         model::SubscribeAll all;
         all.add_marketdatatypes(model::MD_TICK);
         return c.SubscribeAll(model::ADD, &all);
       },
       [](const model::MDSubscribeRequest& r) {
         return r.subscribeactiontype() == model::ADD && r.has_subscribeall() &&
                r.subscribeall().marketdatatypes_size() == 1 && !r.has_subscribebyid() &&
                !r.has_subscribebysourcetype();
       }},
      {"SubscribeBySourceType",
       [](gw::KvrGatewayClient& c) {
         model::SubscribeBySourceType by_source;
         by_source.add_subscribebysourcetypedetail()->add_marketdatatypes(model::MD_ORDER);
         return c.SubscribeBySourceType(model::COVERAGE, &by_source);
       },
       [](const model::MDSubscribeRequest& r) {
         return r.subscribeactiontype() == model::COVERAGE && r.has_subscribebysourcetype() &&
                r.subscribebysourcetype().subscribebysourcetypedetail(0).marketdatatypes(0) ==
                    model::MD_ORDER &&
                !r.has_subscribeall();
       }},
      {"SubscribeByID",
       [](gw::KvrGatewayClient& c) {
         model::SubscribeByID by_id;
         by_id.add_subscribebyiddetails()->set_zarqsecurityid("600000.SH");
         return c.SubscribeByID(model::DECREASE, &by_id);
       },
       [](const model::MDSubscribeRequest& r) {
         return r.subscribeactiontype() == model::DECREASE && r.has_subscribebyid() &&
                r.subscribebyid().subscribebyiddetails(0).zarqsecurityid() == "600000.SH";
       }},
      {"Subscribe",
       [](gw::KvrGatewayClient& c) {
         auto* request = new model::MDSubscribeRequest();
         request->set_subscribeactiontype(model::CANCEL);
         request->mutable_subscribeall();
         return c.Subscribe(request);
       },
       [](const model::MDSubscribeRequest& r) {
         return r.subscribeactiontype() == model::CANCEL && r.has_subscribeall();
       }},
  };
}

class SubscribeTest : public ClientTest {};

// Each form's frame must carry classification 2001, the subscribe-request body type, and an
// interaction id equal to the header's sending time.
TEST_F(SubscribeTest, EveryFormIsSentInItsFrameAndAccepted) {
  auto gateway = start_data_server(data_script("sub:accept"));
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.name);
    ASSERT_EQ(form.call(client), 0);
    // One form is called per iteration, so each wait matches the frame of the call just made.
    const std::string event = gateway->wait_event("subscribe d1");
    auto frame = subscribe_frame(event);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->header()->messageclassification(), 2001);
    EXPECT_EQ(frame->body()->type(), model::MD_SUBSCRIBE_REQUEST);
    EXPECT_EQ(frame->body()->interactionid(), frame->header()->sendingtime());
    EXPECT_TRUE(form.sent(frame->body()->mdsubscriberequest()));
  }
  // With the response callback off the handler never sees a subscribe response.
  EXPECT_EQ(handle_.count("subscribe-response:ok"), 0);
}

TEST_F(SubscribeTest, RefusalEndsTheTriesAtOnceAndReachesTheHandlerFirst) {
  // Response delivery to the handler is off by default, as the previous test shows; this test
  // turns it on so refusals can be counted.
  gw::open_response_callback();
  auto gateway = start_data_server(data_script("sub:refuse"));
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  int requests = 0;
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.name);
    EXPECT_EQ(form.call(client), gw::ERR_SUBSCRIBE_REFUSED);
    ++requests;
    // A refusal must end the tries: after each form the gateway holds exactly one more frame (1,
    // 2, 3, 4), never a retry.
    EXPECT_EQ(wait_events(*gateway, "subscribe d1", requests), static_cast<size_t>(requests));
    // The handler count is checked right after the call returns, so the refusal must reach the
    // handler before the call's own return.
    EXPECT_EQ(handle_.count("subscribe-response:fail"), requests);
  }
  EXPECT_EQ(LogCapture::instance().count_message(
                "subscribe response result: FAIL! ERROR INFO[4001,subscribe refused]"),
            requests);
}

// No handler is registered: only return codes, frame counts and log lines are checked.
TEST_F(SubscribeTest, UnansweredTypedFormsTryEveryTimeThenGiveUp) {
  auto gateway = start_data_server(data_script("sub:silent"));
  gw::KvrGatewayClient client;
  ASSERT_EQ(login(client, *gateway), 0);
  size_t requests = 0;
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.name);
    const bool typed = std::string(form.name) != "Subscribe";
    // The typed forms make subscribe_try_count (2) tries; Subscribe itself makes one.
    EXPECT_EQ(form.call(client),
              typed ? gw::ERR_SUBSCRIBE_FAILED : gw::ERR_SUBSCRIBE_RESPONSE_TIMEOUT);
    // Frames accumulate over the forms: 2 + 2 + 2 + 1 = 7 after all four.
    requests += typed ? 2 : 1;
    EXPECT_EQ(wait_events(*gateway, "subscribe d1", requests), requests);
    // Each typed form logs each of its two attempts once; the plain Subscribe logs neither,
    // because it makes no retry.
    for (const char* attempt : {"[1/2]", "[2/2]"}) {
      EXPECT_EQ(LogCapture::instance().count_message(std::string(form.name) +
                                                     " failed! ret[-2301]..." + attempt),
                typed ? 1 : 0);
    }
  }
}

TEST_F(SubscribeTest, ASecondTryThatIsRefusedEndsWithTheRefusal) {
  // The first request goes unanswered and the second is refused. An empty SubscribeByID is still
  // sent, and the call returns the refusal after exactly two frames.
  auto gateway = start_data_server(data_script("sub:silent+refuse"));
  gw::KvrGatewayClient client;
  ASSERT_EQ(login(client, *gateway), 0);
  model::SubscribeByID by_id;
  EXPECT_EQ(client.SubscribeByID(model::ADD, &by_id), gw::ERR_SUBSCRIBE_REFUSED);
  EXPECT_EQ(wait_events(*gateway, "subscribe d1", 2), 2u);
}

// Null inputs are rejected before anything is sent; only the SubscribeAll variant's log message is
// counted, once.
TEST_F(SubscribeTest, NoTriesAndNullInputsSendNothing) {
  auto gateway = start_data_server(data_script("sub:accept"));
  gw::KvrGatewayClient client;
  ASSERT_EQ(login(client, *gateway), 0);
  EXPECT_EQ(client.SubscribeAll(model::ADD, nullptr), gw::ERR_INVALID_SUBSCRIBE_INPUT);
  EXPECT_EQ(client.SubscribeBySourceType(model::ADD, nullptr), gw::ERR_INVALID_SUBSCRIBE_INPUT);
  EXPECT_EQ(client.SubscribeByID(model::ADD, nullptr), gw::ERR_INVALID_SUBSCRIBE_INPUT);
  EXPECT_EQ(client.Subscribe(nullptr), gw::ERR_INVALID_SUBSCRIBE_INPUT);
  EXPECT_EQ(LogCapture::instance().count_message("invalid SubscribeAll input"), 1);
  // With zero tries the call fails without sending a frame, even with valid input.
  ASSERT_EQ(gw::set_int_property_value("subscribe_try_count", 0), 0);
  model::SubscribeAll all;
  EXPECT_EQ(client.SubscribeAll(model::ADD, &all), gw::ERR_SUBSCRIBE_FAILED);
  EXPECT_TRUE(events_with(*gateway, "subscribe d1").empty());
}

// Without a login there is no link. A later RedoSubscribe returning 0 shows the failed request was
// not kept for replay.
TEST_F(SubscribeTest, BeforeTheFirstLoginTheSendFailsAndNothingIsSaved) {
  gw::KvrGatewayClient client;
  EXPECT_EQ(client.Subscribe(new model::MDSubscribeRequest()), gw::ERR_LINK_INVALID);
  EXPECT_EQ(client.RedoSubscribe(), 0);  // nothing saved, nothing to send
}

// 4 threads x 5 calls = 20 concurrent requests. An answer delivered to the wrong waiter would
// leave another waiter to retry, and the gateway would see more than 20 frames.
TEST_F(SubscribeTest, RequestsWaitingSideBySideEachGetTheirOwnAnswer) {
  auto gateway = start_data_server(data_script("sub:accept"));
  gw::KvrGatewayClient client;
  ASSERT_EQ(login(client, *gateway), 0);
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::vector<std::future<std::vector<int>>> results;
  for (int t = 0; t < kThreads; ++t) {
    results.push_back(std::async(std::launch::async, [&client] {
      std::vector<int> codes;
      for (int i = 0; i < kEach; ++i) {
        model::SubscribeAll all;
        codes.push_back(client.SubscribeAll(model::ADD, &all));
      }
      return codes;
    }));
  }
  for (auto& result : results) EXPECT_EQ(result.get(), std::vector<int>(kEach, 0));
  // One request each: no answer was lost to another waiter and retried.
  EXPECT_EQ(wait_events(*gateway, "subscribe d1", kThreads * kEach),
            static_cast<size_t>(kThreads * kEach));
}

// One request waits for an answer that never comes while answers to other requests keep
// arriving every few milliseconds: its wait still ends at its own time-out, counted from its
// start, and Close ends it at once.
TEST_F(SubscribeTest, AWaitEndsOnTimeWhileOtherAnswersKeepArriving) {
  // In the close pass the wait is 30 s, so only Close can end it within the 4 s bound; the
  // timed-out pass uses a 1 s wait.
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "timed out");
    ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", close ? 30 : 1),
              0);
    // The first request stays unanswered, every later one is accepted.
    auto gateway = start_data_server(data_script("sub:silent+accept"));
    gw::KvrGatewayClient client;
    ASSERT_EQ(login(client, *gateway), 0);
    auto subscribe = [&client] {
      auto* request = new model::MDSubscribeRequest();
      request->set_subscribeactiontype(model::ADD);
      request->mutable_subscribeall();
      return client.Subscribe(request);
    };
    // Taken before the waiter launches, so the measured wait also includes the thread's start-up.
    const auto start = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async, [&] {
      const int code = subscribe();
      return std::make_pair(code, std::chrono::steady_clock::now());
    });
    // The silent request must reach the gateway before the other thread starts; otherwise another
    // request could become the unanswered first one.
    ASSERT_FALSE(gateway->wait_event("subscribe d1").empty());
    std::atomic<bool> stop{false};
    // Keeps answered requests arriving every 10 ms; it stops on the flag or on the first non-zero
    // code, such as after Close.
    std::thread others([&] {
      while (!stop && subscribe() == 0) std::this_thread::sleep_for(10ms);
    });
    // Unused in the timed-out pass; the close pass overwrites it just before Close.
    auto closed_at = start;
    if (close) {
      std::this_thread::sleep_for(500ms);
      closed_at = std::chrono::steady_clock::now();
      client.Close();
    }
    const bool ended = waiting.wait_for(4s) == std::future_status::ready;
    // The flag is set before the join, so the loop ends even if the waiter never returned.
    stop = true;
    others.join();
    EXPECT_TRUE(ended) << "the wait outlived its time-out while other answers arrived";
    const auto result = waiting.get();
    const auto ms = [](std::chrono::steady_clock::duration d) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    if (close) {
      EXPECT_EQ(result.first, gw::ERR_CLIENT_QUITTING);
      // The waiter must return within 500 ms of Close, far short of its 30 s time-out.
      EXPECT_LT(ms(result.second - closed_at), 500);
    } else {
      EXPECT_EQ(result.first, gw::ERR_SUBSCRIBE_RESPONSE_TIMEOUT);
      // With a 1 s wait the end must fall between 1000 and 2000 ms from start, so other answers
      // neither cut it short nor extend it.
      EXPECT_GE(ms(result.second - start), 1000);
      EXPECT_LT(ms(result.second - start), 2000);
      // Others were answered meanwhile.
      EXPECT_GE(events_with(*gateway, "subscribe d1").size(), 10u);
    }
  }
}

}  // namespace
}  // namespace kvr_test
