// After a relogin the saved subscriptions go out again, byte for byte and in order.
#include "client/client_test_support.h"

namespace kvr_test {
namespace {

class ReloginTest : public ClientTest {};

// Three accepted requests, the last a CANCEL of the first.
void subscribe_three(gw::KvrGatewayClient& client) {
  model::SubscribeByID by_id;
  by_id.add_subscribebyiddetails()->set_zarqsecurityid("600000.SH");
  ASSERT_EQ(client.SubscribeByID(model::ADD, &by_id), 0);
  model::SubscribeAll all;
  all.add_marketdatatypes(model::MD_TRANSACTION);
  ASSERT_EQ(client.SubscribeAll(model::ADD, &all), 0);
  ASSERT_EQ(client.SubscribeByID(model::CANCEL, &by_id), 0);
}

TEST_F(ReloginTest, SavedFramesAreReplayedUnchangedInTheirOrder) {
  auto gateway = start_data_server(data_script("sub:accept/close-after-sub:3") + ";" +
                                   data_script("sub:accept"));
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  subscribe_three(client);
  ASSERT_TRUE(handle_.wait_event("reconnect"));
  ASSERT_EQ(wait_events(*gateway, "subscribe d1", 6), 6u);
  const auto frames = events_with(*gateway, "subscribe d1");
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(field(frames[i + 3], "frame"), field(frames[i], "frame"));
    EXPECT_NE(field(frames[i + 3], "frame"), "");
  }
  EXPECT_EQ(field(frames[5], "action"), std::to_string(model::CANCEL));
  // The replay saved nothing new: a second relogin would send the same three.
  EXPECT_EQ(LogCapture::instance().count_message("redo subscribe successfully!"), 1);
}

TEST_F(ReloginTest, AReplayedFrameThatIsRefusedEndsTheReplayButNotTheLogin) {
  auto gateway = start_data_server(data_script("sub:accept/close-after-sub:3") + ";" +
                                   data_script("sub:accept+refuse"));
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  subscribe_three(client);
  ASSERT_TRUE(handle_.wait_event("reconnect"));
  // The third frame is never sent again.
  EXPECT_EQ(wait_events(*gateway, "subscribe d1", 5), 5u);
  EXPECT_EQ(LogCapture::instance().count_message(
                "redo Subscribe response reject at index[1] failed! ret[-2107]...[1/2]"),
            1);
}

TEST_F(ReloginTest, AHostSubscriptionDuringTheReplayKeepsBothAnswersApart) {
  // The replay's first try goes unanswered; the host's request, sent meanwhile, is accepted at
  // once, and so is the replay's second try.
  auto gateway = start_data_server(data_script("sub:accept/close-after-sub:1") + ";" +
                                   data_script("sub:silent+accept"));
  ASSERT_EQ(gw::set_int_property_value("subscribe_response_message_wait_time", 2), 0);
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  model::SubscribeAll all;
  ASSERT_EQ(client.SubscribeAll(model::ADD, &all), 0);
  ASSERT_FALSE(gateway->wait_event("subscribe d1").empty());
  ASSERT_FALSE(gateway->wait_event("subscribe d1").empty());  // the replay's first try
  model::SubscribeByID by_id;
  EXPECT_EQ(client.SubscribeByID(model::ADD, &by_id), 0);
  ASSERT_TRUE(handle_.wait_event("reconnect"));
  // One request for the host, two tries for the replay: neither waiter took the other's answer.
  EXPECT_EQ(wait_events(*gateway, "subscribe d1", 4), 4u);
  EXPECT_EQ(LogCapture::instance().count_message("SubscribeByID failed! ret[-2301]...[1/2]"), 0);
  EXPECT_EQ(
      LogCapture::instance().count_message("redo Subscribe at index[0] failed! ret[-2301]...[1/2]"),
      1);
  EXPECT_EQ(LogCapture::instance().count_message("redo subscribe successfully!"), 1);
}

}  // namespace
}  // namespace kvr_test
