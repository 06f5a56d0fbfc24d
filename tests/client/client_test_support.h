/*
 * Gives the client tests a handler that records what it is given, helpers for subscribe frames,
 * and a fixture that connects a client to a test gateway. RecordingHandle keeps market data as
 * Records and every other callback as a text event, under one mutex. One condition variable wakes
 * any waiter after each append, so a test can block until a count is reached or a time-out passes.
 * ClientTest's SetUp passes short time-outs to prepare_protocol_env before each test.
 * start_data_server and login then connect a client to the gateway's "d1" server.
 */
#ifndef KVR_TESTS_CLIENT_CLIENT_TEST_SUPPORT_H
#define KVR_TESTS_CLIENT_CLIENT_TEST_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "kvr_gateway/vantrel_message.h"
#include "market_data/security_id.h"
#include "support/gateway_events.h"
#include "support/log_capture.h"
#include "support/proc_entries.h"
#include "support/protocol_env.h"
#include "support/test_gateway.h"

namespace kvr_test {

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;
using namespace std::chrono_literals;

// Everything a client hands its handler, in arrival order per kind.
class RecordingHandle : public gw::MessageHandle {
 public:
  // The id comes from get_market_data_security_id. seq is the stock part's mdtime, or 0 when there
  // is none. type is the record's marketdatatype.
  struct Record {
    std::string id;
    int seq;
    int type;
  };

  // The hook is copied under the lock and run only after the lock is released and waiters are
  // woken. A hook that calls back into this handle, such as records() or set_on_market_data, would
  // otherwise deadlock on the non-recursive mutex.
  void OnMarketData(const model::MarketData& data) override {
    Record record{gw::get_market_data_security_id(data), 0, data.marketdatatype()};
    // A stock record with mdtime 93000 gives seq 93000. Any other record keeps seq 0.
    if (data.has_mdstock()) record.seq = data.mdstock().mdtime();
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
      hook = on_market_data_;
    }
    changed_.notify_all();
    if (hook) hook();
  }
  // Each callback other than market data appends one text event, compared by exact string; a task
  // status of 3 becomes "status:3".
  void OnPlaybackStatus(const model::PlaybackStatus& status) override {
    add("status:" + std::to_string(status.taskstatus()));
  }
  // Serial 5 carrying 2 market data entries gives "payload:5:2".
  void OnPlaybackPayload(const model::PlaybackPayload& payload) override {
    add("payload:" + std::to_string(payload.marketdatastream().serial()) + ":" +
        std::to_string(payload.marketdatastream().marketdatalist().marketdatas_size()));
  }
  void OnPlaybackResponse(const model::PlaybackResponse& r) override {
    add(std::string("playback-response:") + (r.issuccess() ? "ok" : "fail"));
  }
  void OnPlaybackControlResponse(const model::PlaybackControlResponse& r) override {
    add(std::string("control-response:") + (r.issuccess() ? "ok" : "fail"));
  }
  void OnSubscribeResponse(const model::MDSubscribeResponse& r) override {
    add(std::string("subscribe-response:") + (r.issuccess() ? "ok" : "fail"));
  }
  void OnQueryResponse(const model::MDQueryResponse& r) override {
    add("query:" + std::to_string(r.marketdatastream().serial()));
  }
  void OnServiceMessage(const model::MarketDataStream& s) override {
    add("service:" + std::to_string(s.serial()));
  }
  void OnLoginSuccess() override { add("login-success"); }
  // Only the code is kept; the message text is dropped.
  void OnLoginFailed(int code, const std::string&) override {
    add("login-failed:" + std::to_string(code));
  }
  void OnReconnect() override { add("reconnect"); }
  void OnNoConnections() override { add("no-connections"); }

  // Returns a copy taken under the lock, so the caller can read it while callbacks go on
  // appending.
  std::vector<Record> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Exact match only: "status:1" does not count "status:10".
  int count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e == event ? 1 : 0;
    return n;
  }
  // The predicate is checked under the lock before any wait, so records that came before the call
  // count. Returns false once the time-out passes below n.
  bool wait_records(size_t n, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return records_.size() >= n; });
  }
  // Counts every matching event since the handle was made, not only new ones. If one "reconnect"
  // is already there, n = 2 returns at the next one.
  bool wait_event(const std::string& event, int n = 1, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      int seen = 0;
      for (const auto& e : events_) seen += e == event ? 1 : 0;
      return seen >= n;
    });
  }

  // Run inside OnMarketData, on the worker thread that calls it.
  void set_on_market_data(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_market_data_ = std::move(hook);
  }

 private:
  // The lock is released before notify_all, so woken waiters do not block at once on the mutex.
  void add(std::string event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  // mutable so the const readers records, events and count can lock it.
  mutable std::mutex mutex_;
  // Shared by both waits; every append wakes all waiters, and each re-checks its own predicate.
  std::condition_variable changed_;
  std::vector<Record> records_;
  std::vector<std::string> events_;
  // May be empty. It is copied on each call, so replacing it affects only later records, not a
  // hook already running.
  std::function<void()> on_market_data_;
};

// The frame of a "subscribe" event, decoded.
inline std::unique_ptr<gw::VantrelMessage> subscribe_frame(const std::string& event) {
  // The hex text is read two digits at a time into bytes. An odd trailing digit is dropped: "0a1"
  // gives the single byte 0x0a. A non-hex digit makes std::stoi throw.
  const std::string hex = field(event, "frame");
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  auto message = std::make_unique<gw::VantrelMessage>(true);
  // Null when Decode reports a non-zero result.
  if (message->Decode(bytes.data(), static_cast<int>(bytes.size())) != 0) return nullptr;
  return message;
}

// A subscribe frame as a host builds one for add_subscribe, with its own interaction id.
inline std::unique_ptr<gw::VantrelMessage> host_frame(int64_t interaction,
                                                      const std::string& security) {
  // The interaction id is also the message id and sending time, so frames from different calls
  // tell apart. The request adds one security for tick data.
  auto frame = std::make_unique<gw::VantrelMessage>(true);
  auto* header = new com::zarq::kvr::vantrel::model::MessageHeader();
  header->set_apptype(101);
  header->set_messageclassification(2001);
  header->set_messageid(interaction);
  header->set_sendingtime(interaction);
  auto* body = new model::MessageBody();
  body->set_type(model::MD_SUBSCRIBE_REQUEST);
  body->set_interactionid(interaction);
  model::MDSubscribeRequest* request = body->mutable_mdsubscriberequest();
  request->set_subscribeactiontype(model::ADD);
  model::SubscribeByIDDetail* detail = request->mutable_subscribebyid()->add_subscribebyiddetails();
  detail->set_zarqsecurityid(security);
  detail->add_marketdatatypes(model::MD_TICK);
  frame->set_message_header(header);
  frame->set_message_body(body);
  return frame;
}

// Short time-outs through the property table, a key for password logins, the console log off.
class ClientTest : public ::testing::Test {
 protected:
  // ASSERT_NO_FATAL_FAILURE turns a failure inside prepare_protocol_env into a fatal one here, so
  // the test body does not run with the default time-outs.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_protocol_env({{"connect_wait_time", 2},
                                                  {"send_wait_timeout", 2},
                                                  {"recv_wait_timeout", 2},
                                                  {"recv_n_timeout", 1},
                                                  {"discovery_server_wait_timeout", 2},
                                                  {"heartbeat_sleep_time", 1},
                                                  {"server_heartbeat_timeout", 3},
                                                  {"login_try_count", 1},
                                                  {"login_discovery_try_count", 1},
                                                  {"subscribe_response_message_wait_time", 1},
                                                  {"subscribe_try_count", 2},
                                                  {"playback_response_message_wait_time", 1},
                                                  {"mdquery_response_message_wait_time", 1},
                                                  {"thread_pool_init_size", 2},
                                                  {"thread_sleep_time", 1000},
                                                  {"response_callback", 0},
                                                  {"compress_switch", 0}}));
  }

  // A gateway with one data server "d1" running the given scripts (';' between connections).
  std::unique_ptr<TestGateway> start_data_server(const std::string& scripts) {
    // The server argument has the form "d1:plain:<scripts>". EXPECT rather than ASSERT, since this
    // function returns a value. A gateway that is not ready is still returned.
    auto gateway =
        std::make_unique<TestGateway>(std::vector<std::string>{"--server", "d1:plain:" + scripts});
    EXPECT_TRUE(gateway->ready());
    return gateway;
  }

  // Logs `client` in to the gateway's data server with a password.
  int login(gw::KvrGatewayClient& client, const TestGateway& gateway) {
    // Login runs even if AddServerInfo failed. The result is Login's code, which the tests compare
    // against 0.
    EXPECT_EQ(client.AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
    return client.Login("user", "secret");
  }

  // A fixture member, so it outlives the test body and TearDown. Clients that hold its address can
  // be ended in TearDown before it goes.
  RecordingHandle handle_;
};

// The script of a data server that logs in and then serves with `options` (market step).
inline std::string data_script(const std::string& options) {
  // Empty options give "data-login,market=beat:500". "push:1/rate:2" gives
  // "data-login,market=push:1/rate:2/beat:500".
  return "data-login,market=" + (options.empty() ? std::string("beat:500") : options + "/beat:500");
}

}  // namespace kvr_test

#endif
