#ifndef KVR_TESTS_SESSION_SESSION_TEST_SUPPORT_H
#define KVR_TESTS_SESSION_SESSION_TEST_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MessageBody.pb.h"
#include "connection/connection_test_support.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/net_wrapper.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "kvr_gateway/tls_trust.h"
#include "kvr_gateway/vantrel_message.h"
#include "session/session_owner.h"
#include "support/gateway_events.h"
#include "support/log_capture.h"
#include "support/proc_entries.h"
#include "support/protocol_env.h"
#include "support/temp_dir.h"
#include "support/test_gateway.h"
#include "support/test_pki.h"

namespace kvr_test {

namespace gw = com::zarq::kvr::gateway;
using namespace std::chrono_literals;

// The handler's view of a session: every login, reconnection and no-connection callback in
// the order it came.
class RecordingHandle : public gw::MessageHandle {
 public:
  struct Call {
    std::string kind;  // "success", "failed", "reconnect", "no-connections"
    int code;
    std::string text;
  };

  void OnLoginSuccess() override {
    record({"success", 0, ""});
    if (on_login_success) on_login_success();
  }
  void OnLoginFailed(int code, const std::string& text) override {
    record({"failed", code, text});
    if (on_login_failed) on_login_failed();
  }
  void OnReconnect() override {
    record({"reconnect", 0, ""});
    if (on_reconnect) on_reconnect();
  }
  void OnNoConnections() override {
    record({"no-connections", 0, ""});
    if (on_no_connections) on_no_connections();
  }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int count(const std::string& kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& c : calls_) n += c.kind == kind ? 1 : 0;
    return n;
  }
  // Waits until `kind` has been called at least `n` times.
  bool wait_for(const std::string& kind, int n = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      int seen = 0;
      for (const auto& c : calls_) seen += c.kind == kind ? 1 : 0;
      return seen >= n;
    });
  }

  // Run on the logging-in thread, inside the callback.
  std::function<void()> on_login_success;
  std::function<void()> on_login_failed;
  // Run on the heartbeat thread, inside the callback.
  std::function<void()> on_reconnect;
  std::function<void()> on_no_connections;

 private:
  void record(Call call) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// Stands in for the client above the session: decodes each frame it is handed and counts the
// subscription replays.
class RecordingOwner : public gw::SessionOwner {
 public:
  void DecodeMessage(const char* frame, int length, uint64_t) override {
    gw::VantrelMessage message(true);
    const int rc = message.Decode(frame, length);
    std::lock_guard<std::mutex> lock(mutex_);
    types_.push_back(rc != 0 ? -2 : message.body() != nullptr ? message.body()->type() : -1);
  }
  int RedoSubscribe(uint64_t) override {
    ++redo_count;
    return redo_result;
  }
  uint64_t dispatch_queue_count() const override { return 0; }

  // Body type of each frame handed over (-1 without a body, -2 when it did not decode).
  std::vector<int> types() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return types_;
  }

  std::atomic<int> redo_count{0};
  std::atomic<int> redo_result{0};

 private:
  mutable std::mutex mutex_;
  std::vector<int> types_;
};

// Short time-outs for every session test, a key for password logins, and a clean log.
class SessionTest : public ::testing::Test {
 protected:
  static constexpr const char* kKey = kTestEncodeKey;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_protocol_env({{"connect_wait_time", 2},
                                                  {"send_wait_timeout", 2},
                                                  {"recv_wait_timeout", 2},
                                                  {"recv_n_timeout", 1},
                                                  {"discovery_server_wait_timeout", 2},
                                                  {"heartbeat_sleep_time", 1},
                                                  {"server_heartbeat_timeout", 2},
                                                  {"login_try_count", 2},
                                                  {"thread_sleep_time", 1000}}));
  }

  // A session wired to the recording handler and owner.
  std::unique_ptr<gw::NetWrapper> make_session(bool ssl) {
    auto session = std::make_unique<gw::NetWrapper>(ssl);
    session->SetHandle(&handle_);
    session->SetClient(&owner_);
    return session;
  }

  // Options that give the gateway the TLS certificate of 127.0.0.1, trusted by this process.
  std::vector<std::string> tls_options() {
    if (!tls_.empty()) return tls_;
    const auto ca = TestIdentity::make_ca("session-test-ca");
    trust(dir_, ca, "ca");
    tls_ = kvr_test::tls_options(dir_, TestIdentity::make_server(ca, "gateway", "IP:127.0.0.1"),
                                 "server");
    return tls_;
  }

  static int logged(const std::string& text) {
    return LogCapture::instance().count_containing(text);
  }

  RecordingHandle handle_;
  RecordingOwner owner_;
  TempDir dir_;
  std::vector<std::string> tls_;
};

}  // namespace kvr_test

#endif
