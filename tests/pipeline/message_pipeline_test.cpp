#include "pipeline/message_pipeline.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/pipeline_stage.h"
#include "pipeline/pipeline_support.h"
#include "pipeline/raw_record.h"
#include "pipeline/record_chunks.h"
#include "support/keeping_handle.h"
#include "support/log_capture.h"
#include "support/road_probe.h"
#include "support/tracked_message.h"

namespace {

using namespace pipeline_test;
using gw::MessagePipeline;
using gw::VantrelMessage;
using kvr_test::LogCapture;
using kvr_test::TrackedMessage;

class MessagePipelineTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override {
    gw::open_compress();
    gw::close_response_callback();
  }

  int decode(MessagePipeline& pipeline, const std::string& bytes) {
    return pipeline.DecodeMessage(bytes.data(), static_cast<int>(bytes.size()));
  }
};

TEST_F(MessagePipelineTest, UndecodableFrameIsDropped) {
  MessagePipeline pipeline;
  const std::string good = frame(header(), nullptr);
  for (const std::string& bad : {good.substr(0, 10), std::string(40, '\x7f')}) {
    LogCapture::instance().clear();
    EXPECT_LT(decode(pipeline, bad), 0);
    EXPECT_EQ(LogCapture::instance().count_message("invalid buf, parse to vantrel message failed!"),
              1);
  }
  EXPECT_EQ(pipeline.decompress_pool().queue_count(), 0u);
  EXPECT_EQ(pipeline.dispatch_queue_count(), 0u);
}

// The compression switch picks the first stage per frame. Right after it is switched off,
// frames keep going through the decompress stage until that has handed on all it holds, so the
// dispatch queue never has two producers and nothing overtakes.
TEST_F(MessagePipelineTest, CompressionSwitchChoosesTheStageWithoutOvertaking) {
  MessagePipeline pipeline;
  auto frame_with = [](int64_t id) {
    model::MessageBody body;
    body.set_type(model::PLAYBACK_RESPONSE);
    body.set_interactionid(id);
    return frame(header(), &body);
  };
  gw::open_compress();
  ASSERT_EQ(decode(pipeline, frame_with(1)), 0);
  gw::close_compress();
  ASSERT_EQ(decode(pipeline, frame_with(2)), 0);
  EXPECT_EQ(pipeline.decompress_pool().queue_count(), 2u);
  EXPECT_EQ(pipeline.dispatch_queue_count(), 0u);

  ASSERT_EQ(pipeline.decompress_pool().Start(), 0);
  ASSERT_TRUE(wait_until([&] { return pipeline.decompress_pool().drained(); }));
  ASSERT_EQ(decode(pipeline, frame_with(3)), 0);
  EXPECT_EQ(pipeline.decompress_pool().queue_count(), 0u);

  VantrelMessage* message = nullptr;
  for (int64_t id = 1; id <= 3; ++id) {
    ASSERT_TRUE(pipeline.dispatch_pool().queue().TryGetMessage(message));
    EXPECT_EQ(message->body()->interactionid(), id);
    delete message;
  }
  EXPECT_EQ(pipeline.dispatch_queue_count(), 0u);
}

// What the session is answered once it runs is released as it is received, with the lines the
// dispatch rule logs for it, and never queued; anything else queues.
TEST_F(MessagePipelineTest, SessionAnswersAreReleasedWithoutQueueing) {
  struct Case {
    const char* what;
    int classification;
    model::EMessageType type;  // GENERAL_ERROR_MESSAGE: no body
    std::vector<std::string> lines;
    size_t queued;
  };
  const Case cases[] = {
      {"server heartbeat",
       1000,
       model::GENERAL_ERROR_MESSAGE,
       {"==== receive a NULL body message!!!", "==== message is server heartbeat!!!"},
       0},
      {"frame without body",
       2000,
       model::GENERAL_ERROR_MESSAGE,
       {"==== receive a NULL body message!!!"},
       0},
      {"heartbeat answer", 2000, model::HEARTBEAT_RESPONSE, {}, 0},
      {"login answer",
       2000,
       model::LOGIN_RESPONSE,
       {"login response after the login, released"},
       0},
      {"playback answer", 2000, model::PLAYBACK_RESPONSE, {}, 1},
  };
  gw::open_trace();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessagePipeline pipeline;  // not started: whatever is queued stays where it was put
    model::MessageBody body;
    body.set_type(c.type);
    if (c.type == model::LOGIN_RESPONSE) body.mutable_loginresponse()->set_issuccess(true);
    LogCapture::instance().clear();
    ASSERT_EQ(decode(pipeline, frame(header(c.classification),
                                     c.type == model::GENERAL_ERROR_MESSAGE ? nullptr : &body)),
              0);
    EXPECT_EQ(pipeline.decompress_pool().queue_count(), c.queued);
    std::vector<std::string> messages;
    for (const auto& line : LogCapture::instance().lines()) {
      messages.push_back(LogCapture::message_of(line));
    }
    EXPECT_EQ(messages, c.lines);
  }
}

// Held records go on together, in order, at the next DecodeMessage or HandOnHeld, with the
// next frame that is no pushed record (held at once), or once 64 are held; nothing is handed on
// twice.
TEST_F(MessagePipelineTest, HeldRecordsGoOnTogetherInOrder) {
  MessagePipeline pipeline;
  int32_t seq = 0;
  auto hold = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const model::MessageBody body = push(stock("600000.SH", 0, ++seq));
      const std::string bytes = frame(header(), &body);
      ASSERT_EQ(pipeline.HoldMessage(bytes.data(), static_cast<int>(bytes.size())), 0);
    }
  };
  gw::MessageQueue& queue = pipeline.decompress_pool().queue();
  hold(3);
  EXPECT_EQ(queue.count(), 0u);
  const model::MessageBody last = push(stock("600000.SH", 0, ++seq));
  ASSERT_EQ(decode(pipeline, frame(header(), &last)), 0);
  EXPECT_EQ(queue.count(), 4u);
  hold(2);
  pipeline.HandOnHeld();
  EXPECT_EQ(queue.count(), 6u);
  pipeline.HandOnHeld();
  EXPECT_EQ(queue.count(), 6u);
  hold(2);
  model::MessageBody answer;
  answer.set_type(model::PLAYBACK_RESPONSE);
  answer.set_interactionid(-1);
  const std::string answer_bytes = frame(header(), &answer);
  ASSERT_EQ(pipeline.HoldMessage(answer_bytes.data(), static_cast<int>(answer_bytes.size())), 0);
  EXPECT_EQ(queue.count(), 9u);
  hold(63);
  EXPECT_EQ(queue.count(), 9u);
  hold(1);
  EXPECT_EQ(queue.count(), 73u);
  hold(1);  // left held: the pipeline releases it when it goes
  // The records' numbers, and -1 for the answer, in the order they were queued.
  std::vector<int64_t> order;
  for (VantrelMessage* message = nullptr; queue.TryGetMessage(message); delete message) {
    const gw::RawRecord* record = gw::RawRecord::Of(*message);
    model::MessageBody body;
    if (record != nullptr) {
      ASSERT_TRUE(
          body.ParseFromArray(record->payload(), static_cast<int>(record->payload_length())));
      order.push_back(body.pushmarketdata().mdstock().mdtime());
    } else {
      order.push_back(message->body()->interactionid());
    }
  }
  std::vector<int64_t> expected;
  for (int64_t n = 1; n <= 72; ++n) {
    expected.push_back(n);
    if (n == 8) expected.push_back(-1);
  }
  EXPECT_EQ(order, expected);
}

enum class Goes { kSubscribe, kPlayback, kQuery, kHandler, kDropped };

struct DispatchCase {
  std::string what;
  std::function<void(model::MessageBody&)> build;  // null: a message without body
  bool response_callback;
  Goes goes;
  std::vector<std::string> lines;  // the log lines the routing writes
  bool trace = true;
};

// The dispatch rule, message by message, with the pipeline running and a recording handler.
TEST_F(MessagePipelineTest, DispatchSendsEachMessageWhereItBelongs) {
  auto type = [](model::EMessageType t) { return [t](model::MessageBody& b) { b.set_type(t); }; };
  auto query = [](int query_type) {
    return [query_type](model::MessageBody& b) {
      b.set_type(model::MD_QUERY_RESPONSE);
      b.mutable_mdqueryresponse()->set_querytype(query_type);
      b.mutable_mdqueryresponse()->set_issuccess(true);
      b.mutable_mdqueryresponse()->mutable_marketdatastream()->set_serial(4);
    };
  };
  const std::vector<DispatchCase> cases = {
      {"server heartbeat",
       nullptr,
       false,
       Goes::kDropped,
       {"==== receive a NULL body message!!!", "==== message is server heartbeat!!!"}},
      {"heartbeat response", type(model::HEARTBEAT_RESPONSE), false, Goes::kDropped, {}},
      // Only the login reads login answers, before the stream starts: later ones are not kept.
      {"login response",
       type(model::LOGIN_RESPONSE),
       false,
       Goes::kDropped,
       {"login response after the login, released"}},
      {"login response, trace off", type(model::LOGIN_RESPONSE), false, Goes::kDropped, {}, false},
      {"subscribe response",
       type(model::MD_SUBSCRIBE_RESPONSE),
       true,
       Goes::kSubscribe,
       {"subscribe response queue put back message"}},
      {"query response without its response",
       type(model::MD_QUERY_RESPONSE),
       false,
       Goes::kDropped,
       {"invalid mdquery response message, body is NULL!!!"}},
      {"query response", query(5), false, Goes::kQuery, {"put mdquery response[4] to queue!!!"}},
      {"query response with callbacks", query(5), true, Goes::kHandler, {}},
      {"service message", query(1031), false, Goes::kHandler, {}},
      {"playback response", type(model::PLAYBACK_RESPONSE), true, Goes::kPlayback, {}},
      {"playback control response",
       type(model::PLAYBACK_CONTROL_RESPONSE),
       false,
       Goes::kPlayback,
       {}},
      {"general error",
       [](model::MessageBody& b) {
         b.set_type(model::GENERAL_ERROR_MESSAGE);
         b.mutable_generalerrormessage()->set_message("x");
       },
       false,
       Goes::kHandler,
       {}},
      {"market data",
       [](model::MessageBody& b) { b = push(stock("600000.SH", 0, 1)); },
       false,
       Goes::kHandler,
       {}},
  };
  RecordingHandle handle;
  MessagePipeline pipeline;
  pipeline.work_pool().set_init_count(2);
  ASSERT_EQ(pipeline.Start(&handle), 0);
  std::map<Goes, gw::MessageQueue*> queues = {{Goes::kSubscribe, &pipeline.subscribe_queue()},
                                              {Goes::kPlayback, &pipeline.playback_queue()},
                                              {Goes::kQuery, &pipeline.query_queue()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.response_callback ? gw::open_response_callback() : gw::close_response_callback();
    c.trace ? gw::open_trace() : gw::close_trace();
    LogCapture::instance().clear();
    std::atomic<int> deleted{0};
    auto* message = new TrackedMessage(&deleted);
    message->header()->set_messageclassification(1000);
    if (c.build) {
      message->set_message_body(new model::MessageBody());
      c.build(*message->body());
    }
    const size_t calls = handle.size();
    pipeline.dispatch_pool().DispatchVantrelMessage(message);
    if (c.goes == Goes::kHandler) {
      EXPECT_TRUE(handle.wait_for(calls + 1));
      EXPECT_TRUE(wait_until([&] { return deleted == 1; }));
    } else {
      EXPECT_EQ(deleted, c.goes == Goes::kDropped ? 1 : 0);
    }
    for (const auto& q : queues) {
      VantrelMessage* taken = nullptr;
      const bool here = q.second->TryGetMessage(taken);
      EXPECT_EQ(here, q.first == c.goes);
      if (here) {
        EXPECT_EQ(taken, message);
        delete taken;
      }
    }
    std::vector<std::string> messages;
    for (const auto& line : LogCapture::instance().lines()) {
      // Workers starting up may still be announcing themselves.
      if (line.find("pool thread[") == std::string::npos) {
        messages.push_back(LogCapture::message_of(line));
      }
    }
    EXPECT_EQ(messages, c.lines);
  }
  gw::open_trace();
  pipeline.Close();
}

// The whole road: frames decoded on this thread, compressed streams expanded, records spread
// over four workers; every record arrives once, and those of one channel, or without a channel
// those of one security, in their order on one worker.
TEST_F(MessagePipelineTest, FramesReachTheHandlerInOrderPerChannelAndSecurity) {
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress ? "compression on" : "compression off");
    compress ? gw::open_compress() : gw::close_compress();
    RecordingHandle handle;
    MessagePipeline pipeline;
    pipeline.work_pool().set_init_count(4);
    ASSERT_EQ(pipeline.Start(&handle), 0);
    const std::vector<std::string> securities = {"600000.SH", "000001.SZ", "600519.SH", "300750.SZ",
                                                 "601318.SH"};
    // What orders each record: its channel, or its security when it has none.
    std::map<int32_t, std::string> order_of;
    int seq = 0;
    for (int round = 0; round < 50; ++round) {
      std::vector<model::MarketData> batch;
      for (int i = 0; i < 20; ++i, ++seq) {
        const int64_t channel = seq % 3 == 0 ? 1 + seq % 7 : 0;
        batch.push_back(stock(securities[seq % 5], channel, seq));
        order_of[seq] = channel >= 1 ? "channel " + std::to_string(channel) : securities[seq % 5];
      }
      if (compress) {
        const model::MessageBody body = push_stream(compressed(batch));
        ASSERT_EQ(decode(pipeline, frame(header(), &body)), 0);
      } else {
        for (const auto& record : batch) {
          const model::MessageBody body = push(record);
          ASSERT_EQ(decode(pipeline, frame(header(), &body)), 0);
        }
      }
    }
    ASSERT_TRUE(handle.wait_for(order_of.size(), 20000));
    std::map<std::string, std::vector<Call>> by_order;
    std::set<int32_t> seen;
    for (const auto& call : handle.calls()) {
      EXPECT_TRUE(seen.insert(call.seq).second) << call.seq;
      by_order[order_of[call.seq]].push_back(call);
    }
    EXPECT_EQ(seen.size(), order_of.size());
    EXPECT_EQ(by_order.size(), securities.size() + 7);
    for (const auto& entry : by_order) {
      for (size_t i = 1; i < entry.second.size(); ++i) {
        EXPECT_LT(entry.second[i - 1].seq, entry.second[i].seq) << entry.first;
        EXPECT_EQ(entry.second[i].thread_id, entry.second[0].thread_id) << entry.first;
      }
    }
    pipeline.Close();
  }
}

// A handler shut until Open: records wait on the road behind it.
class GatedHandle : public RecordingHandle {
 public:
  void OnMarketData(const model::MarketData& data) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      opened_.wait(lock, [&] { return open_; });
    }
    RecordingHandle::OnMarketData(data);
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Pushed records wait on the road as their bytes, in memory the road holds for them: at least
// the records' bytes while they wait. Once they are handled that memory goes back but for the
// few chunks the road keeps for the next records and the ones it writes, without a frame or an
// idle pass of any stage to free it; Close gives back the rest.
TEST_F(MessagePipelineTest, RecordMemoryGoesBackOnceHandledAndAtClose) {
  using gw::RecordChunks;
  constexpr int kRecords = 80000;
  for (bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "streams" : "single pushes");
    streams ? gw::open_compress() : gw::close_compress();
    GatedHandle handle;
    MessagePipeline pipeline;
    pipeline.work_pool().set_init_count(3);
    const auto held = [&pipeline] { return gw::RoadProbe::record_bytes(pipeline); };
    ASSERT_EQ(pipeline.Start(&handle), 0);
    EXPECT_EQ(held(), 0u);
    size_t record_bytes = 0;
    for (int first = 0; first < kRecords; first += 100) {
      std::vector<model::MarketData> batch;
      for (int i = first; i < first + 100; ++i) {
        batch.push_back(stock("SEC" + std::to_string(i % 50), 0, i));
        record_bytes += batch.back().ByteSizeLong();
      }
      if (streams) {
        const model::MessageBody body = push_stream(compressed(batch));
        ASSERT_EQ(decode(pipeline, frame(header(), &body)), 0);
      } else {
        for (const auto& record : batch) {
          const model::MessageBody body = push(record);
          ASSERT_EQ(decode(pipeline, frame(header(), &body)), 0);
        }
      }
    }
    ASSERT_TRUE(wait_until([&] {
      return pipeline.decompress_pool().drained() && pipeline.dispatch_queue_count() == 0;
    }));
    const size_t waiting = held();
    EXPECT_GE(waiting, record_bytes);
    ASSERT_GT(waiting, 2 * (RecordChunks::kKeptChunks + 2) * RecordChunks::kChunkBytes);

    handle.Open();
    ASSERT_TRUE(handle.wait_for(kRecords, 20000));
    EXPECT_TRUE(wait_until([&] {
      return held() <= (RecordChunks::kKeptChunks + 2) * RecordChunks::kChunkBytes;
    })) << held();
    pipeline.Close();
    EXPECT_EQ(held(), 0u);
    EXPECT_EQ(handle.size(), static_cast<size_t>(kRecords));
  }
}

// The queues of the road start small, grow for a burst that waits in them and keep what they
// grew while the session runs; Close gives it back, down to the block each queue starts with.
TEST_F(MessagePipelineTest, WhatABurstGrewInTheQueuesGoesAtClose) {
  RecordingHandle handle;
  MessagePipeline pipeline;
  pipeline.work_pool().set_init_count(1);
  const size_t idle = pipeline.queue_capacity();
  EXPECT_LE(idle * sizeof(void*), 64u << 10);
  // Until the stages start, every frame waits in the decompress stage's queue.
  constexpr int kFrames = 20000;
  for (int i = 0; i < kFrames; ++i) {
    const model::MessageBody body = push(stock("600000.SH", 1, i));
    ASSERT_EQ(decode(pipeline, frame(header(), &body)), 0);
  }
  EXPECT_GE(pipeline.queue_capacity(), static_cast<size_t>(kFrames));
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(pipeline.Start(&handle), 0);
    ASSERT_TRUE(handle.wait_for(static_cast<size_t>(kFrames), 20000)) << handle.size();
    pipeline.Close();
    EXPECT_EQ(pipeline.queue_capacity(), idle) << round;
  }
}

// Records kept alive by forbid-destruct stay whole while the other records of their stream,
// and of later streams, are handled and their messages and memory reused; clearing, or the
// pipeline's end, releases them.
TEST_F(MessagePipelineTest, ParkedStreamRecordsStayWholeUntilCleared) {
  gw::open_compress();
  using Keeper = kvr_test::KeepingHandle<RecordingHandle>;
  std::vector<model::MarketData> records;
  for (int i = 0; i < 30; ++i) records.push_back(stock("SEC" + std::to_string(i), i % 2 + 1, i));
  const model::MessageBody stream = push_stream(compressed(records));
  for (const bool clear : {true, false}) {
    SCOPED_TRACE(clear ? "cleared" : "pipeline ended");
    Keeper handle(records.size());
    MessagePipeline pipeline;
    pipeline.work_pool().set_init_count(2);
    ASSERT_EQ(pipeline.Start(&handle), 0);
    gw::set_int_property_value("forbid_destruct", 1);
    ASSERT_EQ(decode(pipeline, frame(header(), &stream)), 0);
    ASSERT_TRUE(handle.wait_for(records.size()));
    gw::set_int_property_value("forbid_destruct", 0);
    for (int round = 0; round < 20; ++round) {
      ASSERT_EQ(decode(pipeline, frame(header(), &stream)), 0);
    }
    ASSERT_TRUE(handle.wait_for(records.size() * 21, 10000));
    EXPECT_EQ(handle.changed(), 0);
    EXPECT_FALSE(pipeline.work_pool().AllExpireQueueEmpty());
    if (clear) {
      pipeline.work_pool().ClearExpireMessage();
      EXPECT_TRUE(wait_until([&] { return pipeline.work_pool().AllExpireQueueEmpty(); }));
    }
    pipeline.Close();
  }
}

// Without compression a pushed stream is never expanded: the worker pool drops it.
TEST_F(MessagePipelineTest, StreamWithCompressionOffIsDropped) {
  gw::close_compress();
  RecordingHandle handle;
  MessagePipeline pipeline;
  pipeline.work_pool().set_init_count(1);
  ASSERT_EQ(pipeline.Start(&handle), 0);
  const model::MessageBody body = push_stream(compressed({stock("600000.SH", 0, 1)}));
  ASSERT_EQ(decode(pipeline, frame(header(), &body)), 0);
  EXPECT_TRUE(wait_until(
      [] { return LogCapture::instance().count_message("illegal push market data stream") == 1; }));
  pipeline.Close();
  EXPECT_EQ(handle.size(), 0u);
}

// Close stops all three; the next Start runs new stage threads and new workers, so messages
// flow again. Close and Start can be repeated.
TEST_F(MessagePipelineTest, CloseAndStartAgain) {
  RecordingHandle first;
  RecordingHandle second;
  MessagePipeline pipeline;
  pipeline.work_pool().set_init_count(2);
  for (int round = 0; round < 3; ++round) {
    RecordingHandle& handle = round == 0 ? first : second;
    ASSERT_EQ(pipeline.Start(&handle), 0);
    EXPECT_TRUE(pipeline.dispatch_pool_start());
    EXPECT_EQ(pipeline.decompress_pool().count(), 1u);
    const size_t before = handle.size();
    const model::MessageBody body = push(stock("600000.SH", 1, round));
    ASSERT_EQ(decode(pipeline, frame(header(), &body)), 0);
    EXPECT_TRUE(handle.wait_for(before + 1)) << round;
    pipeline.Close();
    EXPECT_FALSE(pipeline.dispatch_pool_start());
    EXPECT_EQ(pipeline.dispatch_pool().count(), 0u);
    EXPECT_FALSE(pipeline.decompress_pool().is_start());
    EXPECT_EQ(pipeline.work_pool().count(), 0u);  // the workers went with the session
  }
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(second.size(), 2u);
}

// Nothing is lost or leaked when the pipeline goes away: whatever waits in any of its queues
// is released.
TEST_F(MessagePipelineTest, DestructionReleasesEveryQueuedMessage) {
  std::atomic<int> deleted{0};
  {
    MessagePipeline pipeline;
    pipeline.work_pool().set_init_count(1);
    RecordingHandle handle;
    ASSERT_EQ(pipeline.Start(&handle), 0);
    pipeline.Close();
    std::vector<gw::MessageQueue*> queues = {&pipeline.subscribe_queue(),
                                             &pipeline.playback_queue(), &pipeline.query_queue()};
    for (gw::MessageQueue* queue : queues) {
      VantrelMessage* m = new TrackedMessage(&deleted);
      queue->PutMessage(m);
    }
    pipeline.decompress_pool().SaveMessage(new TrackedMessage(&deleted));
    pipeline.dispatch_pool().SaveMessage(new TrackedMessage(&deleted));
    EXPECT_EQ(deleted, 0);
    // Closed workers take nothing: released at once.
    pipeline.work_pool().PublishMessage(
        TrackedMessage::with_body(&deleted, model::MD_SUBSCRIBE_RESPONSE));
    EXPECT_EQ(deleted, 1);
  }
  EXPECT_EQ(deleted, 6);
}

// Records still waiting as their bytes when the road goes are released with it, wherever they
// wait; the last one released in a chunk frees the chunk, after it is done with itself.
TEST_F(MessagePipelineTest, RecordsWaitingWhenTheRoadGoesAreReleased) {
  for (bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "streams" : "single pushes");
    streams ? gw::open_compress() : gw::close_compress();
    GatedHandle handle;
    auto pipeline = std::make_unique<MessagePipeline>();
    pipeline->work_pool().set_init_count(4);
    ASSERT_EQ(pipeline->Start(&handle), 0);
    for (int first = 0; first < 60000; first += 100) {
      std::vector<model::MarketData> batch;
      for (int i = first; i < first + 100; ++i) {
        batch.push_back(stock("SEC" + std::to_string(i % 50), 0, i));
      }
      if (streams) {
        const model::MessageBody body = push_stream(compressed(batch));
        ASSERT_EQ(decode(*pipeline, frame(header(), &body)), 0);
      } else {
        for (const auto& record : batch) {
          const model::MessageBody body = push(record);
          ASSERT_EQ(decode(*pipeline, frame(header(), &body)), 0);
        }
      }
    }
    handle.Open();
    pipeline.reset();
    EXPECT_LT(handle.size(), 60000u);
  }
}

// Idle stages pause waiting on their own queue: a frame that arrives while the decompress
// stage, the dispatch stage and the worker are all two seconds into a pause of two seconds'
// length goes through at once.
// A stage that waited out its pause would hold the message for most of 5 s; the bound leaves
// a busy machine seconds to pass it through three threads.
TEST_F(MessagePipelineTest, AnArrivingMessageEndsThePauses) {
  gw::set_int_property_value("thread_sleep_time", 5000000);
  RecordingHandle handle;
  MessagePipeline pipeline;
  pipeline.work_pool().set_init_count(1);
  ASSERT_EQ(pipeline.Start(&handle), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every thread is pausing
  const auto start = std::chrono::steady_clock::now();
  const model::MessageBody body = push(stock("600000.SH", 0, 1));
  ASSERT_EQ(decode(pipeline, frame(header(), &body)), 0);
  ASSERT_TRUE(handle.wait_for(1, 10000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  pipeline.Close();
}

// With trace on each stage counts what it hands on and reports, at most once per gap, when
// its count reaches a multiple of its step: 1000 for the decompress stage, 10000 for dispatch.
TEST_F(MessagePipelineTest, StagesReportTrafficOnMultiplesOfTheirStep) {
  gw::set_int_property_value("traffic_check_gap", 1);
  RecordingHandle handle;
  MessagePipeline pipeline;
  pipeline.work_pool().set_init_count(1);
  ASSERT_EQ(pipeline.Start(&handle), 0);
  model::MessageBody body;
  body.set_type(model::PLAYBACK_RESPONSE);  // left in the playback queue by the dispatch stage
  const std::string bytes = frame(header(), &body);
  for (int chunk = 0; chunk < 20; ++chunk) {
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(decode(pipeline, bytes), 0);
    ASSERT_TRUE(wait_until([&] {
      return pipeline.decompress_pool().queue_count() == 0 && pipeline.dispatch_queue_count() == 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pipeline.Close();
  for (const auto& stage :
       std::vector<std::pair<std::string, uint64_t>>{{"decompress", 1000}, {"dispatch", 10000}}) {
    const std::string start = "=== " + stage.first + " [";
    int reports = 0;
    for (const auto& line : LogCapture::instance().lines()) {
      const std::string text = LogCapture::message_of(line);
      if (text.compare(0, start.size(), start) != 0) continue;
      ++reports;
      EXPECT_EQ(std::stoull(text.substr(start.size())) % stage.second, 0u) << text;
    }
    EXPECT_GE(reports, 1) << stage.first;
  }
}

TEST(PauseTest, SleepTimeIsRoundedDownToMilliseconds) {
  reset_settings();
  const std::vector<std::pair<int, int>> sleeps = {{100, 0},  {999, 0}, {1500, 1},
                                                   {2000, 2}, {0, 0},   {-5, 0}};
  for (const auto& c : sleeps) {
    gw::set_int_property_value("thread_sleep_time", c.first);
    EXPECT_EQ(gw::thread_sleep_ms(), c.second) << c.first;
  }
  const std::vector<std::pair<int, int>> gaps = {{0, 10000}, {-1, 10000}, {1, 1}, {2500, 2500}};
  for (const auto& c : gaps) {
    gw::set_int_property_value("traffic_check_gap", c.first);
    EXPECT_EQ(gw::traffic_gap_ms(), c.second) << c.first;
  }
}

}  // namespace
