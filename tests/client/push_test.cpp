// Pushed records, single and in LZ4 streams, reach the handler complete and in order per
// security.
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "client/client_test_support.h"
#include "support/frame_hex.h"
#include "support/keeping_handle.h"
#include "support/log_capture.h"

namespace kvr_test {
namespace {

class PushTest : public ClientTest {};

struct PushCase {
  const char* name;
  const char* options;
  bool compress;
};

TEST_F(PushTest, RecordsArriveCompleteAndInOrderPerSecurity) {
  const PushCase cases[] = {
      {"single pushes", "push:600/ids:A.SH+B.SZ+C.SH", false},
      {"streams of 25", "push:600/stream:25/ids:A.SH+B.SZ+C.SH", true},
      {"streams at a rate", "push:300/stream:10/rate:3000/ids:A.SH+B.SZ+C.SH/size:350", true},
  };
  for (const PushCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(gw::set_int_property_value("compress_switch", c.compress ? 1 : 0), 0);
    RecordingHandle handle;
    auto gateway = start_data_server(data_script(std::string("sub:accept/") + c.options));
    gw::KvrGatewayClient client;
    client.set_handle_pool_thread_count(3);
    client.RegistHandle(&handle);
    ASSERT_EQ(login(client, *gateway), 0);
    model::SubscribeAll all;
    all.add_marketdatatypes(model::MD_TICK);
    ASSERT_EQ(client.SubscribeAll(model::ADD, &all), 0);
    const std::string pushed = gateway->wait_event("pushed d1");
    const size_t total = std::stoul(pushed.substr(pushed.rfind(' ') + 1));
    ASSERT_TRUE(handle.wait_records(total));
    std::map<std::string, std::vector<int>> by_id;
    for (const auto& r : handle.records()) by_id[r.id].push_back(r.seq);
    ASSERT_EQ(by_id.size(), 3u);
    size_t seen = 0;
    for (const auto& [id, seqs] : by_id) {
      SCOPED_TRACE(id);
      for (size_t i = 1; i < seqs.size(); ++i) ASSERT_LT(seqs[i - 1], seqs[i]);
      seen += seqs.size();
    }
    EXPECT_EQ(seen, total);
  }
}

// Frames that arrive together go on together, but the last one of a burst is never held back
// for frames still to come: the server pushes bursts of many sizes, one write of 64 frames at
// most, and then stays silent (no heartbeats), and every record arrives within two seconds, in
// order.
TEST_F(PushTest, TheLastFrameOfABurstIsNotHeldBack) {
  for (const int n : {1, 2, 63, 64, 65, 129, 300, 20000}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(gw::set_int_property_value("compress_switch", n % 2), 0);
    RecordingHandle handle;
    auto gateway = start_data_server("data-login,market=push-at:login/ids:A.SH+B.SZ/push:" +
                                     std::to_string(n));
    gw::KvrGatewayClient client;
    client.RegistHandle(&handle);
    ASSERT_EQ(login(client, *gateway), 0);
    ASSERT_TRUE(handle.wait_records(static_cast<size_t>(n), std::chrono::milliseconds(2000)));
    client.Close();
    std::map<std::string, std::vector<int>> by_id;
    for (const auto& r : handle.records()) by_id[r.id].push_back(r.seq);
    std::map<std::string, std::vector<int>> pushed;  // the gateway takes the ids in turn
    for (int seq = 1; seq <= n; ++seq) pushed[seq % 2 == 1 ? "A.SH" : "B.SZ"].push_back(seq);
    EXPECT_EQ(by_id, pushed);
  }
}

TEST_F(PushTest, RecordsOfEveryKindReachTheHandler) {
  const int types[] = {model::MD_TICK,       model::MD_TRANSACTION,      model::MD_ORDER,
                       model::MD_KLINE_1MIN, model::MD_SECURITY_LENDING, model::AD_NEWS};
  for (int type : types) {
    SCOPED_TRACE(type);
    RecordingHandle handle;
    auto gateway = start_data_server(
        data_script("push:3/push-at:login/ids:X.SH/type:" + std::to_string(type)));
    gw::KvrGatewayClient client;
    client.RegistHandle(&handle);
    ASSERT_EQ(login(client, *gateway), 0);
    ASSERT_TRUE(handle.wait_records(3));
    for (const auto& r : handle.records()) {
      EXPECT_EQ(r.type, type);
      EXPECT_EQ(r.id, "X.SH");
    }
  }
}

// A record that does not parse is logged with the line of its kind and dropped by the worker
// that would deliver it; every other record, of its frame's stream too, arrives once and in
// order.
TEST_F(PushTest, RecordsThatDoNotParseAreDroppedAndTheStreamGoesOn) {
  struct Case {
    const char* name;
    const char* options;
    bool compress;
    std::vector<std::string> lines;  // logged for each bad record
  };
  const Case cases[] = {
      {"single pushes",
       "push:300/ids:A.SH+B.SZ+C.SH/bad:5+200",
       false,
       {"body ParseFromArray faiuled!!", "invalid buf, parse to vantrel message failed!"}},
      {"streams of 10",
       "push:300/stream:10/ids:A.SH+B.SZ+C.SH/bad:5+200",
       true,
       {"decompressed push market data failed!"}},
  };
  LogCapture& log = LogCapture::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(gw::set_int_property_value("compress_switch", c.compress ? 1 : 0), 0);
    log.clear();
    RecordingHandle handle;
    auto gateway = start_data_server(data_script(std::string("push-at:login/") + c.options));
    gw::KvrGatewayClient client;
    client.set_handle_pool_thread_count(3);
    client.RegistHandle(&handle);
    ASSERT_EQ(login(client, *gateway), 0);
    gateway->wait_event("pushed d1");
    ASSERT_TRUE(handle.wait_records(298));
    std::map<std::string, std::vector<int>> by_id;
    std::set<int> seen;
    for (const auto& r : handle.records()) {
      by_id[r.id].push_back(r.seq);
      EXPECT_TRUE(seen.insert(r.seq).second) << r.seq;
    }
    for (const auto& [id, seqs] : by_id) {
      for (size_t i = 1; i < seqs.size(); ++i) EXPECT_LT(seqs[i - 1], seqs[i]) << id;
    }
    EXPECT_EQ(seen.size(), 298u);
    EXPECT_EQ(seen.count(5) + seen.count(200), 0u);
    EXPECT_EQ(by_id.size(), 3u);
    // A worker logs its line as it drops the record, maybe after the others arrived.
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(log.wait_message(line, 2)) << line;
      EXPECT_EQ(log.count_message(line), 2) << line;
    }
    client.Close();
  }
}

// While forbid-destruct is on, every record handed to the handler stays whole, where the
// handler was given it, until clear_expire_message, however many records come after it.
TEST_F(PushTest, ForbidDestructKeepsDeliveredRecordsWholeUntilCleared) {
  using Keeper = KeepingHandle<RecordingHandle>;
  for (const bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "streams" : "single pushes");
    ASSERT_EQ(gw::set_int_property_value("compress_switch", streams ? 1 : 0), 0);
    ASSERT_EQ(gw::set_int_property_value("forbid_destruct", 1), 0);
    Keeper handle(200);
    auto gateway = start_data_server(
        data_script(std::string("push-at:login/push:3000/size:350/ids:A.SH+B.SZ+C.SH") +
                    (streams ? "/stream:50" : "")));
    gw::KvrGatewayClient client;
    client.set_handle_pool_thread_count(3);
    client.RegistHandle(&handle);
    ASSERT_EQ(login(client, *gateway), 0);
    ASSERT_TRUE(handle.wait_records(3000));
    EXPECT_EQ(handle.changed(), 0);
    client.clear_expire_message();
    ASSERT_EQ(gw::set_int_property_value("forbid_destruct", 0), 0);
    client.Close();
  }
}

// Login answers that a server sends after the login are released as they are received, never
// kept where nothing reads them (a peer could grow the client's memory without bound); one that
// does not parse is logged as any frame that does not; the records around them all arrive, in
// order per security.
TEST_F(PushTest, LoginAnswersAfterTheLoginAreReleasedAndTheRecordsAroundThemArrive) {
  // A login answer as a frame, with `user` in its account.
  auto answer_hex = [](const std::string& user) {
    gw::VantrelMessage answer(true);
    auto* header = new model::MessageHeader();
    header->set_apptype(201);
    header->set_senderid("d1");  // a frame as long as the gateway's own
    answer.set_message_header(header);
    auto* body = new model::MessageBody();
    body->set_type(model::LOGIN_RESPONSE);
    body->mutable_loginresponse()->mutable_accountinfo()->set_username(user);
    answer.set_message_body(body);
    return frame_hex(answer);
  };
  const std::string sound = answer_hex("bench");
  const std::string not_utf8 = answer_hex("\xff\xfe");
  struct Case {
    const char* name;
    std::string script;
    bool compress;
    int released;     // answers released with the trace line
    int undecodable;  // answers logged as frames that do not parse
  };
  const std::string pushes = "push:400/push-at:login/ids:A.SH+B.SZ/beat:50";
  const Case cases[] = {
      {"three before the pushes",
       "data-login,send-hex=" + sound + sound + sound + ",market=" + pushes, false, 3, 0},
      {"one before each of the first 300 single pushes",
       "data-login,market=" + pushes + "/login-answers:300", false, 300, 0},
      {"one before each of the first 30 streams",
       "data-login,market=" + pushes + "/stream:10/login-answers:30", true, 30, 0},
      {"one that does not parse",
       "data-login,send-hex=" + sound + not_utf8 + sound + ",market=" + pushes, false, 2, 1},
  };
  gw::open_trace();
  LogCapture& log = LogCapture::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(gw::set_int_property_value("compress_switch", c.compress ? 1 : 0), 0);
    log.clear();
    RecordingHandle handle;
    auto gateway = start_data_server(c.script);
    gw::KvrGatewayClient client;
    client.set_handle_pool_thread_count(2);
    client.RegistHandle(&handle);
    ASSERT_EQ(login(client, *gateway), 0);
    gateway->wait_event("pushed d1");
    ASSERT_TRUE(handle.wait_records(400));
    client.Close();
    std::map<std::string, std::vector<int>> by_id;
    for (const auto& r : handle.records()) by_id[r.id].push_back(r.seq);
    ASSERT_EQ(by_id.size(), 2u);
    for (const auto& [id, seqs] : by_id) {
      SCOPED_TRACE(id);
      ASSERT_EQ(seqs.size(), 200u);
      for (size_t i = 1; i < seqs.size(); ++i) ASSERT_LT(seqs[i - 1], seqs[i]);
    }
    EXPECT_EQ(log.count_message("login response after the login, released"), c.released);
    EXPECT_EQ(log.count_message("body ParseFromArray faiuled!!"), c.undecodable);
    EXPECT_EQ(log.count_message("invalid buf, parse to vantrel message failed!"), c.undecodable);
    // None reached the handler.
    EXPECT_EQ(log.count_containing("not supported body type[12"), 0);
  }
}

}  // namespace
}  // namespace kvr_test
