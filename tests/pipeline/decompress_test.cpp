/*
 * Tests the decompress stage of the message pipeline on its own. Each test wraps a body in a
 * tracked message and hands it to DecompressMessage, then reads back what landed in the dispatch
 * queue. Any raw-record message found there is decoded with a RecordDecoder, as a worker would.
 * The tracked message's deletion counter shows whether the stage released its input, and the
 * captured log shows which error lines it wrote. The cases cover a compressed push stream split
 * into one message per record, payloads and query responses expanded as one message, uncompressed
 * ones passed on unchanged, and malformed streams dropped.
 */
#include "pipeline/decompress_pool.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/message_pipeline.h"
#include "pipeline/pipeline_support.h"
#include "pipeline/raw_record.h"
#include "pipeline/record_decoder.h"
#include "support/log_capture.h"
#include "support/tracked_message.h"

namespace {

using namespace pipeline_test;
using gw::MessagePipeline;
using gw::VantrelMessage;
using kvr_test::LogCapture;
using kvr_test::TrackedMessage;

// The stages are not started: what the decompress stage hands on waits in the dispatch queue.
class DecompressTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_settings(); }

  // Runs one message through the stage; returns what reached the dispatch queue, the records
  // still in their bytes decoded as their worker would.
  std::vector<VantrelMessage*> expand(VantrelMessage* message) {
    // DecompressMessage takes the pointer by reference, and the test expects it nulled afterwards:
    // the stage has taken the input whether it forwarded, replaced or dropped it.
    pipeline_.decompress_pool().DecompressMessage(message);
    EXPECT_EQ(message, nullptr);
    std::vector<VantrelMessage*> out;
    VantrelMessage* next = nullptr;
    // The dispatch stage never runs here, so TryGetMessage drains exactly what the call above
    // queued, in queue order.
    while (pipeline_.dispatch_pool().queue().TryGetMessage(next)) {
      // RawRecord::Of gives null for an ordinary message, which is kept as it is. A raw record
      // still holds its body as bytes and is replaced by what DecodeOwned builds, so the tests
      // read headers and bodies the same way for both.
      gw::RawRecord* record = gw::RawRecord::Of(next);
      out.push_back(record != nullptr ? decoder_.DecodeOwned(record) : next);
      EXPECT_NE(out.back(), nullptr);
    }
    return out;
  }

  // A tracked message carrying `body`, so the test sees when the stage releases it.
  VantrelMessage* tracked(const model::MessageBody& body) {
    auto* message = new TrackedMessage(&deleted_);
    message->set_message_header(new model::MessageHeader(header(2000, 4242)));
    message->set_message_body(new model::MessageBody(body));
    return message;
  }

  // Raised by each TrackedMessage as it is destroyed; tests that loop set it back to 0 for each
  // case.
  std::atomic<int> deleted_{0};
  MessagePipeline pipeline_;
  gw::RecordDecoder decoder_;  // goes before the pipeline, whose chunks it lets go of
};

// Security names cycle over three and the second argument alternates 0 and 1, with i as the third;
// for example, record 4 is stock("SEC1", 0, 4).
std::vector<model::MarketData> records(int n) {
  std::vector<model::MarketData> out;
  for (int i = 0; i < n; ++i) out.push_back(stock("SEC" + std::to_string(i % 3), i % 2, i));
  return out;
}

TEST_F(DecompressTest, StreamOfNRecordsBecomesNMessagesInOrder) {
  const auto input = records(100);
  // push_stream carries interaction id 77 on the 100-record list, and every expanded message must
  // carry that id and the stream message's header.
  const auto out = expand(tracked(push_stream(compressed(input), 77)));
  EXPECT_EQ(deleted_, 1);  // the stream message itself
  ASSERT_EQ(out.size(), input.size());
  const model::MessageHeader h = header(2000, 4242);
  for (size_t i = 0; i < out.size(); ++i) {
    const model::MessageBody* body = out[i]->body();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->type(), model::PUSH_MARKET_DATA);
    EXPECT_EQ(body->interactionid(), 77);
    // The i-th output must serialize like the i-th input, so the split keeps the records one for
    // one and in order.
    EXPECT_EQ(body->pushmarketdata().SerializeAsString(), input[i].SerializeAsString());
    ASSERT_NE(out[i]->header(), nullptr);
    EXPECT_EQ(out[i]->header()->SerializeAsString(), h.SerializeAsString());
    EXPECT_EQ(out[i]->header_length(), static_cast<int>(h.ByteSizeLong()));
    // Each rebuilt message's stored message length must match the length it reports.
    EXPECT_EQ(out[i]->message_length(), out[i]->length());
    EXPECT_TRUE(out[i]->is_check());
    // Messages taken from the queue belong to the test, which deletes them.
    delete out[i];
  }
}

// A list that holds no record (only a field this schema does not know) yields nothing and no
// error line.
TEST_F(DecompressTest, StreamWithoutRecordsYieldsNothing) {
  model::MarketDataStream stream;
  stream.set_iscompressed(true);
  const std::string raw("\x10\x01", 2);
  // The original length matches the raw bytes, so decompression succeeds and the empty result
  // comes from parsing, not from LZ4.
  stream.set_originallength(static_cast<int32_t>(raw.size()));
  stream.set_compresseddata(lz4(raw));
  EXPECT_TRUE(expand(tracked(push_stream(stream))).empty());
  EXPECT_EQ(deleted_, 1);
  for (const auto& line : LogCapture::instance().lines()) {
    EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
  }
}

// One malformed-stream case: spoil alters a valid 20-record stream, and first_line is the line the
// stage must log before the caller's empty-list line.
struct BadStream {
  std::string what;
  std::function<void(model::MarketDataStream&)> spoil;
  std::string first_line;
};

// Every malformed stream is released with its own line and then the caller's; nothing of it
// reaches the dispatch queue, and nothing is read or written outside its buffers.
TEST_F(DecompressTest, BadStreamsAreDroppedWithTheirLines) {
  // Only missing data and a non-positive length have lines of their own; every other case here
  // logs this one.
  const std::string failed = "decompressed push market data failed!";
  const std::vector<BadStream> cases = {
      {"no compressed data", [](auto& s) { s.clear_compresseddata(); },
       "invalid compressed marketdatastream!"},
      {"zero length", [](auto& s) { s.set_originallength(0); },
       "invalid original length of compressed datastream!"},
      {"negative length", [](auto& s) { s.set_originallength(-5); },
       "invalid original length of compressed datastream!"},
      {"cut short",
       [](auto& s) {
         // Keeps the first half of the compressed bytes, so decompression cannot produce the
         // stated original length.
         s.set_compresseddata(s.compresseddata().substr(0, s.compresseddata().size() / 2));
       },
       failed},
      {"longer length than it yields",
       [](auto& s) { s.set_originallength(s.originallength() + 10); }, failed},
      {"shorter length than it yields",
       [](auto& s) { s.set_originallength(s.originallength() - 10); }, failed},
      {"length beyond what LZ4 can expand to",
       [](auto& s) {
         // The length is scaled from the compressed size, so it stays out of reach however many
         // bytes the 20 records compress to.
         s.set_originallength(static_cast<int32_t>(s.compresseddata().size() * 255 + 1));
       },
       failed},
      {"length beyond the frame limit", [](auto& s) { s.set_originallength(33554433); }, failed},
      {"garbage bytes", [](auto& s) { s.set_compresseddata(std::string(40, '\xff')); }, failed},
      {"list that parses only in part",
       [](auto& s) {
         model::MarketDataList list;
         for (const auto& r : records(3)) *list.add_marketdatas() = r;
         std::string raw = list.SerializeAsString();
         raw.resize(raw.size() - 3);  // the third record is cut
         // The length is set to the cut list, so decompression succeeds and only parsing fails.
         s.set_originallength(static_cast<int32_t>(raw.size()));
         s.set_compresseddata(lz4(raw));
       },
       failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture::instance().clear();
    deleted_ = 0;
    // Each case spoils a fresh valid stream, so its one change is the only thing that differs from
    // a stream that expands.
    model::MarketDataStream stream = compressed(records(20));
    c.spoil(stream);
    EXPECT_TRUE(expand(tracked(push_stream(stream))).empty());
    EXPECT_EQ(deleted_, 1);
    std::vector<std::string> messages;
    for (const auto& line : LogCapture::instance().lines()) {
      messages.push_back(LogCapture::message_of(line));
    }
    // Exactly two lines, in this order; an extra line of any level fails the case.
    EXPECT_EQ(messages, (std::vector<std::string>{c.first_line,
                                                  "PUSH_MARKET_DATA_STREAM dataList is empty!"}));
  }
}

// Task id task-7 and interaction id 31 are checked to survive expansion.
model::MessageBody payload_body(const model::MarketDataStream& stream) {
  model::MessageBody body;
  body.set_type(model::PLAYBACK_PAYLOAD);
  body.set_interactionid(31);
  body.mutable_playbackpayload()->set_taskid("task-7");
  *body.mutable_playbackpayload()->mutable_marketdatastream() = stream;
  return body;
}

// The error context is set so the test can check that expansion drops it, while query type,
// success flag and interaction id 32 are kept.
model::MessageBody query_body(const model::MarketDataStream& stream) {
  model::MessageBody body;
  body.set_type(model::MD_QUERY_RESPONSE);
  body.set_interactionid(32);
  auto* response = body.mutable_mdqueryresponse();
  response->set_querytype(1031);
  response->set_issuccess(true);
  response->mutable_errorcontext()->set_message("not carried over");
  *response->mutable_marketdatastream() = stream;
  return body;
}

// A compressed payload or query response becomes one message of the same type carrying the
// expanded list, with the stream's counters; an uncompressed one passes on as it is.
TEST_F(DecompressTest, PayloadsAndQueryResponsesAreExpandedWhole) {
  const auto input = records(5);
  model::MarketDataStream stream = compressed(input);
  stream.set_totalnumber(50);
  stream.set_serial(3);
  stream.set_isfinished(true);
  // Both builders share one stream, whose counters 50, 3 and finished must reappear on the
  // expanded stream.
  for (const auto& make : {payload_body, query_body}) {
    const model::MessageBody source = make(stream);
    deleted_ = 0;
    const auto out = expand(tracked(source));
    EXPECT_EQ(deleted_, 1);
    ASSERT_EQ(out.size(), 1u);
    const model::MessageBody* body = out[0]->body();
    EXPECT_EQ(body->type(), source.type());
    EXPECT_EQ(body->interactionid(), source.interactionid());
    const model::MarketDataStream& expanded = source.type() == model::PLAYBACK_PAYLOAD
                                                  ? body->playbackpayload().marketdatastream()
                                                  : body->mdqueryresponse().marketdatastream();
    if (source.type() == model::PLAYBACK_PAYLOAD) {
      EXPECT_EQ(body->playbackpayload().taskid(), "task-7");
    } else {
      EXPECT_EQ(body->mdqueryresponse().querytype(), 1031);
      EXPECT_TRUE(body->mdqueryresponse().issuccess());
      EXPECT_FALSE(body->mdqueryresponse().has_errorcontext());
    }
    // The expanded stream carries no compression fields: the flag is false, the original length is
    // 0 and there are no compressed bytes. The counters are still kept.
    EXPECT_FALSE(expanded.iscompressed());
    EXPECT_EQ(expanded.originallength(), 0);
    EXPECT_TRUE(expanded.compresseddata().empty());
    EXPECT_EQ(expanded.totalnumber(), 50);
    EXPECT_EQ(expanded.serial(), 3);
    EXPECT_TRUE(expanded.isfinished());
    ASSERT_EQ(expanded.marketdatalist().marketdatas_size(), 5);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(expanded.marketdatalist().marketdatas(i).SerializeAsString(),
                input[static_cast<size_t>(i)].SerializeAsString());
    }
    EXPECT_EQ(out[0]->message_length(), out[0]->length());
    delete out[0];

    // Not compressed: the very same message goes on.
    model::MessageBody plain = source;
    (plain.type() == model::PLAYBACK_PAYLOAD
         ? plain.mutable_playbackpayload()->mutable_marketdatastream()
         : plain.mutable_mdqueryresponse()->mutable_marketdatastream())
        ->set_iscompressed(false);
    // With iscompressed false the stage forwards the very pointer it was given, so the queue
    // yields the same address that was handed in.
    VantrelMessage* original = tracked(plain);
    const auto passed = expand(original);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0], original);
    delete passed[0];
  }
}

TEST_F(DecompressTest, FailedPayloadAndQueryExpansionsNameTheirType) {
  // With no compressed bytes, each wrapper fails the first check. The stage logs the
  // invalid-stream line once, then an empty-list line naming the body type, and releases the
  // message.
  model::MarketDataStream stream = compressed(records(2));
  stream.clear_compresseddata();
  const std::vector<std::pair<model::MessageBody, std::string>> cases = {
      {payload_body(stream), "PLAYBACK_PAYLOAD dataList is empty!"},
      {query_body(stream), "MD_QUERY_RESPONSE dataList is empty!"},
  };
  for (const auto& c : cases) {
    LogCapture::instance().clear();
    deleted_ = 0;
    EXPECT_TRUE(expand(tracked(c.first)).empty());
    EXPECT_EQ(deleted_, 1);
    EXPECT_EQ(LogCapture::instance().count_message("invalid compressed marketdatastream!"), 1);
    EXPECT_EQ(LogCapture::instance().count_message(c.second), 1);
  }
}

}  // namespace
