// Playback requests over loopback: what goes out, each kind of answer and its code, and the
// task's status and payload messages.
#include "client/client_test_support.h"

namespace kvr_test {
namespace {

// Tests KvrGatewayClient::RequestPlayback against a loopback data server whose script fixes how
// each playback request is answered. The first test checks the fields of the request the server
// receives and the order of the task's status and payload messages at the handler. The second test
// sends one request per answer policy and checks each return code and, with the response callback
// on, what the handler sees. The last test checks that a sort type of 1 or a null request is
// refused without anything going out.
class PlaybackTest : public ClientTest {};

TEST_F(PlaybackTest, ConvenienceFormSendsTheTaskAndItsDataFollows) {
  auto gateway = start_data_server(data_script("pb:accept/pb-payloads:2/pb-records:3"));
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  // Sort flag false with the data type and the ex-rights mode; the server sees both ids joined by
  // '+', in the order given.
  EXPECT_EQ(client.RequestPlayback({"B.SZ", "A.SH"}, "20240101093000", "20240101150000",
                                   model::MD_TICK, model::FORWARD_EXRIGHTS, false),
            0);
  const std::string event = gateway->wait_event("playback d1");
  EXPECT_EQ(field(event, "sort"), "1");  // sort_flag false
  EXPECT_EQ(field(event, "func"), "3");
  EXPECT_EQ(field(event, "ids"), "B.SZ+A.SH");
  EXPECT_EQ(field(event, "type"), std::to_string(model::MD_TICK));
  EXPECT_EQ(field(event, "exrights"), std::to_string(model::FORWARD_EXRIGHTS));
  EXPECT_FALSE(field(event, "task").empty());
  // Waiting for COMPLETED makes sure every earlier message of the task has been delivered before
  // they are filtered.
  ASSERT_TRUE(handle_.wait_event("status:" + std::to_string(model::COMPLETED)));
  // One worker per task: the task's messages keep their order.
  std::vector<std::string> task;
  for (const auto& e : handle_.events()) {
    // rfind with position 0 is a prefix test, so only task messages are kept and login events are
    // dropped.
    if (e.rfind("status:", 0) == 0 || e.rfind("payload:", 0) == 0) task.push_back(e);
  }
  EXPECT_EQ(task, (std::vector<std::string>{"status:" + std::to_string(model::RUNNING),
                                            "payload:1:3", "payload:2:3",
                                            "status:" + std::to_string(model::COMPLETED)}));
  // With the response callback off the answer is only the code.
  EXPECT_EQ(handle_.count("playback-response:ok"), 0);
}

TEST_F(PlaybackTest, EveryKindOfAnswerGivesItsCode) {
  struct Case {
    const char* policy;
    int code;
    const char* callback;  // what the handler sees with the response callback on
  };
  const Case cases[] = {
      {"accept", 0, "playback-response:ok"},
      {"refuse", gw::ERR_PLAYBACK_REFUSED, "playback-response:fail"},
      {"control", 0, "control-response:ok"},
      {"control-refuse", gw::ERR_PLAYBACK_CONTROL_REFUSED, "control-response:fail"},
      {"neither", gw::ERR_INVALID_BODY, nullptr},
      {"silent", gw::ERR_PLAYBACK_RESPONSE_TIMEOUT, nullptr},
  };
  std::string policies;
  // Builds accept+refuse+control+... in the cases' order, and the loop below sends its requests in
  // that same order.
  for (const Case& c : cases) policies += (policies.empty() ? "" : "+") + std::string(c.policy);
  auto gateway = start_data_server(data_script("pb:" + policies + "/pb-payloads:0"));
  // Switched on before login so that every case's answer also reaches the handler as a callback
  // event.
  gw::open_response_callback();
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    model::PlaybackRequest request;
    request.set_sorttype(2);
    request.set_taskid(c.policy);
    EXPECT_EQ(client.RequestPlayback(&request), c.code);
    // For "neither" and "silent" no callback event is checked, only the code.
    if (c.callback != nullptr) EXPECT_EQ(handle_.count(c.callback), 1);
    EXPECT_EQ(request.taskid(), c.policy);  // the caller's request is left as it was
  }
}

TEST_F(PlaybackTest, AnIllegalSortTypeIsRefusedBeforeAnythingIsSent) {
  auto gateway = start_data_server(data_script("pb:accept"));
  gw::KvrGatewayClient client;
  ASSERT_EQ(login(client, *gateway), 0);
  model::PlaybackRequest request;
  request.set_sorttype(1);
  // Sort type 1 is refused locally, and the log line is matched exactly as it is written.
  EXPECT_EQ(client.RequestPlayback(&request), gw::ERR_PLAYBACK_REFUSED);
  EXPECT_EQ(LogCapture::instance().count_message("illegal playback reqeust: 1"), 1);
  EXPECT_EQ(client.RequestPlayback(nullptr), gw::ERR_NULL_MESSAGE);
  request.set_sorttype(0);
  EXPECT_EQ(client.RequestPlayback(&request), 0);
  // Only the sort-type-0 request reaches the server, so exactly one playback event arrives.
  EXPECT_EQ(wait_events(*gateway, "playback d1", 1), 1u);
}

}  // namespace
}  // namespace kvr_test
