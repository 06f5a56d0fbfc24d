/*
 * Test helpers for the gateway pipeline: they build protobuf headers, bodies, encoded frames and
 * LZ4-compressed record lists, and record every handler callback. reset_settings puts the gateway
 * back to defaults with an emptied log capture. The builders (stock, push, push_stream,
 * compressed, then frame or message_of) produce the input a test feeds in. RecordingHandle gathers
 * callbacks from pipeline threads under a mutex, and the test thread reads them through wait_for
 * and calls.
 */
#ifndef KVR_TESTS_PIPELINE_PIPELINE_SUPPORT_H
#define KVR_TESTS_PIPELINE_PIPELINE_SUPPORT_H

#include <lz4.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "platform/host.h"
#include "support/log_capture.h"

namespace pipeline_test {

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

// The settings every pipeline test starts from: defaults, a quiet console, idle stages that
// sleep a millisecond (small machines), and an empty log capture.
inline void reset_settings() {
  kvr_test::LogCapture::instance();
  gw::close_cout_log();
  gw::init_env();
  gw::set_int_property_value("thread_sleep_time", 1000);
  // Clearing comes last so that anything logged by the calls above is dropped.
  kvr_test::LogCapture::instance().clear();
}

// Waits (bounded) until `done` holds; false when it never did.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  // steady_clock is used so that a change to the wall clock cannot move the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    // The deadline is checked only after done() has failed, so a condition that first holds at the
    // deadline still counts. Polling every 1 ms can overshoot the timeout by about one sleep.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A stock tick of `security` on `channel`, with `seq` in MDTime to tell records apart.
inline model::MarketData stock(const std::string& security, int64_t channel, int32_t seq) {
  model::MarketData data;
  data.set_marketdatatype(model::MD_TICK);
  data.set_messagechannelnumber(channel);
  data.mutable_mdstock()->set_zarqsecurityid(security);
  data.mutable_mdstock()->set_mdtime(seq);
  return data;
}

// The defaults are app type 101, classification 2000, sending time 99 and sender "server_1".
inline model::MessageHeader header(int classification = 2000, int64_t sending_time = 99) {
  model::MessageHeader h;
  h.set_apptype(101);
  h.set_messageclassification(classification);
  h.set_sendingtime(sending_time);
  h.set_senderid("server_1");
  return h;
}

// One frame holding `h` and, unless null, `body`.
inline std::string frame(const model::MessageHeader& h, const model::MessageBody* body) {
  gw::VantrelMessage message(true);
  message.set_message_header(new model::MessageHeader(h));
  if (body != nullptr) message.set_message_body(new model::MessageBody(*body));
  // The length has to be set before Encode, because exactly message_length() bytes are copied out
  // below.
  message.set_message_length(message.length());
  char* out = nullptr;
  // EXPECT_EQ records a failed Encode but lets the test go on.
  EXPECT_EQ(message.Encode(out), 0);
  std::string bytes(out, static_cast<size_t>(message.message_length()));
  // The buffer Encode filled is freed with delete[] once its bytes are in the string.
  delete[] out;
  return bytes;
}

// A heap message as the decoder would make it.
inline gw::VantrelMessage* message_of(const model::MessageBody& body,
                                      const model::MessageHeader& h = header()) {
  // The message is not freed here, so whoever receives the pointer owns it.
  auto* message = new gw::VantrelMessage(true);
  message->set_message_header(new model::MessageHeader(h));
  message->set_message_body(new model::MessageBody(body));
  message->set_message_length(message->length());
  return message;
}

inline std::string lz4(const std::string& raw) {
  // LZ4_compressBound gives the worst-case output size, so compression cannot run out of room. For
  // 100 raw bytes it is 100 + 100/255 + 16 = 116, and the string is then cut to the real size.
  std::string out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(raw.size()))), '\0');
  const int n = LZ4_compress_default(raw.data(), &out[0], static_cast<int>(raw.size()),
                                     static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// A compressed stream of `records`.
inline model::MarketDataStream compressed(const std::vector<model::MarketData>& records) {
  model::MarketDataList list;
  for (const auto& r : records) *list.add_marketdatas() = r;
  const std::string raw = list.SerializeAsString();
  model::MarketDataStream stream;
  stream.set_iscompressed(true);
  // The uncompressed byte count is stored because a raw LZ4 block does not carry its own original
  // size.
  stream.set_originallength(static_cast<int32_t>(raw.size()));
  stream.set_compresseddata(lz4(raw));
  return stream;
}

// The interaction id defaults to 5, while push below sets none.
inline model::MessageBody push_stream(const model::MarketDataStream& stream, int64_t id = 5) {
  model::MessageBody body;
  body.set_type(model::PUSH_MARKET_DATA_STREAM);
  body.set_interactionid(id);
  *body.mutable_pushmarketdatastream() = stream;
  return body;
}

inline model::MessageBody push(const model::MarketData& data) {
  model::MessageBody body;
  body.set_type(model::PUSH_MARKET_DATA);
  *body.mutable_pushmarketdata() = data;
  return body;
}

// One callback as a handler saw it.
struct Call {
  std::string operation;
  // This comes from platform::thread_id() at the moment of the callback, so tests can tell which
  // thread ran it.
  long thread_id;
  std::string key;  // security id, task id or error text
  int32_t seq;      // MDTime of a record, else 0
};

// Records every callback with the thread it ran on. Thread-safe.
class RecordingHandle : public gw::MessageHandle {
 public:
  void OnMarketData(const model::MarketData& data) override {
    add("OnMarketData", data.mdstock().zarqsecurityid(), data.mdstock().mdtime());
    // Only the address is kept, not a copy, so it identifies the object the pipeline passed in.
    // Reading through it needs that object to still be alive.
    last_record_ = &data;
  }
  void OnPlaybackPayload(const model::PlaybackPayload& payload) override {
    // The seq slot holds the payload's record count here. The callbacks below put the list size,
    // the query type or the login code there instead.
    add("OnPlaybackPayload", payload.taskid(),
        payload.marketdatastream().marketdatalist().marketdatas_size());
  }
  void OnPlaybackStatus(const model::PlaybackStatus& status) override {
    add("OnPlaybackStatus", status.taskid());
  }
  void OnPlaybackResponse(const model::PlaybackResponse& response) override {
    add("OnPlaybackResponse", response.taskid());
  }
  void OnPlaybackControlResponse(const model::PlaybackControlResponse& response) override {
    add("OnPlaybackControlResponse", response.taskid());
  }
  void OnServiceMessage(const model::MarketDataStream& stream) override {
    add("OnServiceMessage", "", stream.marketdatalist().marketdatas_size());
  }
  void OnSubscribeResponse(const model::MDSubscribeResponse&) override {
    add("OnSubscribeResponse");
  }
  void OnQueryResponse(const model::MDQueryResponse& response) override {
    add("OnQueryResponse", "", response.querytype());
  }
  void OnGeneralError(const model::VantrelErrorContext& error) override {
    add("OnGeneralError", error.message());
  }
  void OnLoginSuccess() override { add("OnLoginSuccess"); }
  void OnLoginFailed(int code, const std::string& text) override {
    add("OnLoginFailed", text, code);
  }
  void OnNoConnections() override { add("OnNoConnections"); }
  void OnReconnect() override { add("OnReconnect"); }

  // A copy is returned under the lock, so the caller can iterate over it while callbacks keep
  // arriving.
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_.size();
  }
  // It counts calls of every kind, not calls of one operation. It returns false if fewer than n
  // have arrived before the timeout.
  bool wait_for(size_t n, int timeout_ms = 5000) const {
    return wait_until([&] { return size() >= n; }, timeout_ms);
  }
  // The record of the last OnMarketData, as the handler was given it.
  const model::MarketData* last_record() const { return last_record_.load(); }

 private:
  // key and seq default to "" and 0 for callbacks that have no such value.
  void add(const std::string& op, const std::string& key = "", int32_t seq = 0) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(Call{op, gw::platform::thread_id(), key, seq});
  }
  // The mutex is mutable so that the const calls() and size() can lock it.
  mutable std::mutex lock_;
  std::vector<Call> calls_;
  // This is atomic because a pipeline thread writes it and the test thread reads it without taking
  // the mutex.
  std::atomic<const model::MarketData*> last_record_{nullptr};
};

}  // namespace pipeline_test

#endif
