/*
 * Tests MessageHandle, the handler base that routes a decoded body to one of its On operations,
 * and whose default operations write debug and error lines. ProcessMessage is driven through
 * RecordingHandle, which lists the operations called, to check which body types reach which
 * operation and which are logged as unsupported. The default operations are then called directly
 * on a plain MessageHandle, and their log lines are compared level and text, in order. A last test
 * overrides only OnMarketData to show that the defaults hand every carried record down to it.
 */
#include "kvr_gateway/message_handle.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/pipeline_support.h"
#include "support/log_capture.h"

namespace {

using namespace pipeline_test;
using kvr_test::LogCapture;

class MessageHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
};

// build fills in the body's sub-message for the type; operation is the single operation name the
// recording must show.
struct ProcessCase {
  std::string name;
  model::EMessageType type;
  std::function<void(model::MessageBody&)> build;
  std::string operation;  // "" when no operation may be called
};

// A body with only its type set; the tests use it as the bare case without any sub-message.
model::MessageBody body_of(model::EMessageType type) {
  model::MessageBody body;
  body.set_type(type);
  return body;
}

// Each body type reaches its operation, and only that one; a body without its sub-message, or
// a query type 1031 answer that failed, reaches none.
TEST_F(MessageHandleTest, ProcessMessageCallsTheOperationOfTheBodyType) {
  // Query type 7 reaches OnQueryResponse whether or not it succeeded. Query type 1031 reaches
  // OnServiceMessage only on success, and a failed one reaches nothing.
  const std::vector<ProcessCase> cases = {
      {"general error", model::GENERAL_ERROR_MESSAGE,
       [](auto& b) { b.mutable_generalerrormessage()->set_message("x"); }, "OnGeneralError"},
      {"market data", model::PUSH_MARKET_DATA,
       [](auto& b) { *b.mutable_pushmarketdata() = stock("600000.SH", 0, 1); }, "OnMarketData"},
      {"query response", model::MD_QUERY_RESPONSE,
       [](auto& b) {
         b.mutable_mdqueryresponse()->set_querytype(7);
         b.mutable_mdqueryresponse()->set_issuccess(true);
       },
       "OnQueryResponse"},
      {"failed query response", model::MD_QUERY_RESPONSE,
       [](auto& b) { b.mutable_mdqueryresponse()->set_querytype(7); }, "OnQueryResponse"},
      {"service message", model::MD_QUERY_RESPONSE,
       [](auto& b) {
         b.mutable_mdqueryresponse()->set_querytype(1031);
         b.mutable_mdqueryresponse()->set_issuccess(true);
       },
       "OnServiceMessage"},
      {"failed service message", model::MD_QUERY_RESPONSE,
       [](auto& b) { b.mutable_mdqueryresponse()->set_querytype(1031); }, ""},
      {"playback response", model::PLAYBACK_RESPONSE,
       [](auto& b) { b.mutable_playbackresponse()->set_taskid("t"); }, "OnPlaybackResponse"},
      {"playback control response", model::PLAYBACK_CONTROL_RESPONSE,
       [](auto& b) { b.mutable_playbackcontrolresponse()->set_taskid("t"); },
       "OnPlaybackControlResponse"},
      {"playback status", model::PLAYBACK_STATUS,
       [](auto& b) { b.mutable_playbackstatus()->set_taskid("t"); }, "OnPlaybackStatus"},
      {"playback payload", model::PLAYBACK_PAYLOAD,
       [](auto& b) { b.mutable_playbackpayload()->set_taskid("t"); }, "OnPlaybackPayload"},
  };
  const model::MessageHeader h = header();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHandle handle;
    model::MessageBody body = body_of(c.type);
    c.build(body);
    // The body is filled in by build for the case, so whether an operation runs depends only on
    // the type and on what build set.
    handle.ProcessMessage(&h, &body);
    const auto calls = handle.calls();
    if (c.operation.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      // ASSERT on the size first, so calls[0] is only read when exactly one operation was
      // recorded.
      EXPECT_EQ(calls[0].operation, c.operation);
    }
    // The same type without its sub-message calls nothing.
    RecordingHandle bare;
    const model::MessageBody empty = body_of(c.type);
    bare.ProcessMessage(&h, &empty);
    EXPECT_TRUE(bare.calls().empty());
  }
  // None of the body types above, bare or filled, writes the unsupported line.
  EXPECT_EQ(LogCapture::instance().count_containing("not supported"), 0);
  RecordingHandle handle;
  // A null body is accepted and calls nothing.
  handle.ProcessMessage(&h, nullptr);
  EXPECT_TRUE(handle.calls().empty());
}

// Types the handler has no operation for are named in a debug line.
TEST_F(MessageHandleTest, UnsupportedTypesAreLoggedWithTheirName) {
  // Each number is cast straight to EMessageType, so 999, which has no name, still reaches
  // ProcessMessage and is logged with an empty name. The trailing newline is part of each expected
  // message.
  const std::vector<std::pair<int, std::string>> cases = {
      {12, "not supported body type[12, LOGIN_RESPONSE]\n"},
      {16, "not supported body type[16, MD_SUBSCRIBE_RESPONSE]\n"},
      {27, "not supported body type[27, PUSH_MARKET_DATA_STREAM]\n"},
      {999, "not supported body type[999, ]\n"},
  };
  const model::MessageHeader h = header();
  for (const auto& c : cases) {
    LogCapture::instance().clear();
    RecordingHandle handle;
    model::MessageBody body;
    // The body carries only a type, so the cast value alone decides the line.
    body.set_type(static_cast<model::EMessageType>(c.first));
    handle.ProcessMessage(&h, &body);
    EXPECT_TRUE(handle.calls().empty());
    EXPECT_EQ(LogCapture::instance().count_message(c.second), 1) << c.first;
  }
}

struct TextCase {
  std::string name;
  std::function<void(gw::MessageHandle&)> act;
  std::vector<std::string> lines;  // "LEVEL: message", in order
};

// For a line containing '] ' followed later by ': ', at points at '] ' and colon at the next ': '.
// The substring between them is the level, which is joined to message_of(line) as "LEVEL:
// message".
std::vector<std::string> captured() {
  std::vector<std::string> out;
  for (const auto& line : LogCapture::instance().lines()) {
    const std::string message = LogCapture::message_of(line);
    const size_t at = line.find("] ");
    const size_t colon = line.find(": ", at);
    out.push_back(line.substr(at + 2, colon - at - 2) + ": " + message);
  }
  return out;
}

// Counters 9, 2 and finished appear in the payload's debug line as "total number=9, serial=2,
// isfinish=1". The records are numbered 0 upward through stock's third argument.
model::MarketDataStream stream_of(int records) {
  model::MarketDataStream stream;
  stream.set_totalnumber(9);
  stream.set_serial(2);
  stream.set_isfinished(true);
  for (int i = 0; i < records; ++i) {
    *stream.mutable_marketdatalist()->add_marketdatas() = stock("600000.SH", 0, i);
  }
  return stream;
}

model::VantrelErrorContext error_of(int code, const std::string& text) {
  model::VantrelErrorContext e;
  e.set_errorcode(code);
  e.set_message(text);
  return e;
}

// Each default operation runs on a plain MessageHandle, and the whole captured list must match, so
// one missing or extra line fails the case.
TEST_F(MessageHandleTest, DefaultOperationsWriteTheirLines) {
  const std::string dashes = "-----------------------------";
  const std::vector<TextCase> cases = {
      {"tick with index and forex",
       [](gw::MessageHandle& h) {
         // A tick carrying both index and forex logs the index line only, as the expected list
         // shows.
         model::MarketData d;
         d.set_marketdatatype(model::MD_TICK);
         d.mutable_mdforex();
         d.mutable_mdindex();
         h.OnMarketData(d);
       },
       {"DEBUG: PARSE a MarketData", "DEBUG: ------- PARSE message OnMDIndex\n"}},
      {"transaction",
       [](gw::MessageHandle& h) {
         model::MarketData d;
         d.set_marketdatatype(model::MD_TRANSACTION);
         d.mutable_mdtransaction();
         h.OnMarketData(d);
       },
       {"DEBUG: PARSE a MarketData", "DEBUG: ------- PARSE message OnMDTransaction"}},
      {"15 second k-line",
       [](gw::MessageHandle& h) {
         // A 15-second k-line writes only the common PARSE line, with no line for its sub-message.
         model::MarketData d;
         d.set_marketdatatype(model::MD_KLINE_15S);
         d.mutable_mdkline();
         h.OnMarketData(d);
       },
       {"DEBUG: PARSE a MarketData"}},
      {"playback payload",
       [](gw::MessageHandle& h) {
         model::PlaybackPayload p;
         p.set_taskid("task-1");
         *p.mutable_marketdatastream() = stream_of(1);
         h.OnPlaybackPayload(p);
       },
       {"DEBUG: ------- PARSE message Playback payload, id:task-1",
        "DEBUG: total number=9, serial=2, isfinish=1", "DEBUG: PARSE a MarketData",
        "DEBUG: ------- PARSE message OnMDStock\n"}},
      {"playback status",
       [](gw::MessageHandle& h) {
         model::PlaybackStatus s;
         s.set_taskid("task-2");
         h.OnPlaybackStatus(s);
       },
       {"DEBUG: ------- PARSE message Playback status, id:task-2"}},
      {"failed playback response",
       [](gw::MessageHandle& h) {
         model::PlaybackResponse r;
         r.set_taskid("task-3");
         *r.mutable_errorcontext() = error_of(-5, "no data");
         h.OnPlaybackResponse(r);
       },
       {"DEBUG: ------- PARSE message Playback response, id=task-3, isSuccess=0",
        "DEBUG: Playback failed!!! errorCode=-5, errorMessage=no data"}},
      {"playback response",
       [](gw::MessageHandle& h) {
         model::PlaybackResponse r;
         r.set_taskid("task-4");
         // With isSuccess set, the error context is not logged at all.
         r.set_issuccess(true);
         *r.mutable_errorcontext() = error_of(1, "ignored");
         h.OnPlaybackResponse(r);
       },
       {"DEBUG: ------- PARSE message Playback response, id=task-4, isSuccess=1"}},
      {"failed playback control response",
       [](gw::MessageHandle& h) {
         model::PlaybackControlResponse r;
         r.set_taskid("task-5");
         r.set_currentreplayrate(3);
         *r.mutable_errorcontext() = error_of(7, "rate");
         h.OnPlaybackControlResponse(r);
       },
       {"DEBUG: ------- PARSE message Playback control response, id=task-5, isSuccess=0, "
        "currentReplayRate=3",
        "DEBUG: Playback control failed!!! errorCode=7, errorMessage=rate"}},
      {"service message",
       [](gw::MessageHandle& h) { h.OnServiceMessage(stream_of(1)); },
       {"DEBUG: ------- OnServiceMessage -------", "DEBUG: PARSE a MarketData",
        "DEBUG: ------- PARSE message OnMDStock\n", "DEBUG: ---------------------------------"}},
      {"subscribe response",
       [](gw::MessageHandle& h) {
         model::MDSubscribeResponse r;
         r.set_issuccess(true);
         h.OnSubscribeResponse(r);
       },
       {"DEBUG: onsubscribe response result: SUCCESS!"}},
      {"failed subscribe response without context",
       [](gw::MessageHandle& h) { h.OnSubscribeResponse(model::MDSubscribeResponse()); },
       {"ERROR: onsubscribe response result: FAIL! ERROR INFO[0,]"}},
      {"failed query response",
       [](gw::MessageHandle& h) {
         // A failed answer logs only its error; the two records it carries are not parsed.
         model::MDQueryResponse r;
         *r.mutable_errorcontext() = error_of(-9, "bad");
         *r.mutable_marketdatastream() = stream_of(2);
         h.OnQueryResponse(r);
       },
       {"ERROR: onquery response result: FAIL! ERROR INFO[-9,bad]"}},
      {"query response without stream",
       [](gw::MessageHandle& h) {
         // With no stream present, the counters read as 0.
         model::MDQueryResponse r;
         r.set_issuccess(true);
         h.OnQueryResponse(r);
       },
       {"DEBUG: query response total number=0, serial=0, isfinish=0"}},
      {"general error",
       [](gw::MessageHandle& h) { h.OnGeneralError(error_of(1, "oops")); },
       {"DEBUG: ------- PARSE message OnGeneralError:oops"}},
      {"login success",
       [](gw::MessageHandle& h) { h.OnLoginSuccess(); },
       {"DEBUG: " + dashes, "DEBUG: ------- OnLoginSuccess -------", "DEBUG: " + dashes}},
      {"login failed",
       [](gw::MessageHandle& h) { h.OnLoginFailed(-1001, "refused"); },
       {"ERROR: " + dashes, "ERROR: ------- OnLoginFailed -------",
        "ERROR: ------- server reply:-1001,refused", "ERROR: " + dashes}},
      {"no connections",
       [](gw::MessageHandle& h) { h.OnNoConnections(); },
       {"ERROR: " + dashes, "ERROR: ------- OnNoConnections -----", "ERROR: " + dashes}},
      {"reconnect",
       [](gw::MessageHandle& h) { h.OnReconnect(); },
       {"ERROR: " + dashes, "ERROR: ------- OnReconnect -----", "ERROR: " + dashes}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture::instance().clear();
    gw::MessageHandle handle;
    c.act(handle);
    EXPECT_EQ(captured(), c.lines);
  }
}

// A host that overrides OnMarketData alone gets the records of payloads, service messages and
// successful query responses, in list order.
class RecordsOnly : public gw::MessageHandle {
 public:
  // Keeps the mdtime of each record; stream_of sets it to 0, 1, 2 and so on in list order.
  void OnMarketData(const model::MarketData& data) override {
    seqs.push_back(data.mdstock().mdtime());
  }
  std::vector<int> seqs;
};

TEST_F(MessageHandleTest, DefaultsPassEveryCarriedRecordToOnMarketData) {
  const std::vector<std::pair<std::string, std::function<void(gw::MessageHandle&, int)>>> cases = {
      {"payload",
       [](gw::MessageHandle& h, int n) {
         model::PlaybackPayload p;
         // With n of 0 the stream is left unset, or passed empty for the service message, so
         // nothing reaches OnMarketData.
         if (n > 0) *p.mutable_marketdatastream() = stream_of(n);
         h.OnPlaybackPayload(p);
       }},
      {"service message",
       [](gw::MessageHandle& h, int n) {
         h.OnServiceMessage(n > 0 ? stream_of(n) : model::MarketDataStream());
       }},
      {"query response",
       [](gw::MessageHandle& h, int n) {
         model::MDQueryResponse r;
         r.set_issuccess(true);
         if (n > 0) *r.mutable_marketdatastream() = stream_of(n);
         h.OnQueryResponse(r);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    RecordsOnly three;
    c.second(three, 3);
    // Three records must arrive once each, in list order.
    EXPECT_EQ(three.seqs, (std::vector<int>{0, 1, 2}));
    RecordsOnly none;
    c.second(none, 0);
    EXPECT_TRUE(none.seqs.empty());
  }
}

}  // namespace
