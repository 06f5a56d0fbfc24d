/*
 * Gives MessageHandle's default handlers, which only log what arrives. ProcessMessage switches on
 * the body type, checks that the matching submessage is present, and calls one handler. The
 * records of playback payloads, query responses and service messages are walked one by one through
 * OnMarketData, which logs the line select_handler_record gives. Failures go to error_print and
 * everything else to debug_print.
 */
#include "kvr_gateway/message_handle.h"

#include "kvr_gateway/log.h"
#include "market_data/query_type.h"
#include "market_data/record_selection.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;

namespace {

// The framing line printed above and below the login and connection notices.
const char* kDashes29 = "-----------------------------";

}  // namespace

MessageHandle::~MessageHandle() = default;

void MessageHandle::OnMarketData(const model::MarketData& data) {
  debug_print("PARSE a MarketData");
  // select_handler_record may find no record for the data, or one without a handler_line; in
  // either case only the first line is logged.
  const RecordField* record = select_handler_record(data);
  if (record != nullptr && record->handler_line != nullptr) debug_print("%s", record->handler_line);
}

void MessageHandle::OnPlaybackPayload(const model::PlaybackPayload& payload) {
  const model::MarketDataStream& stream = payload.marketdatastream();
  debug_print("------- PARSE message Playback payload, id:%s", payload.taskid().c_str());
  debug_print("total number=%d, serial=%d, isfinish=%d", stream.totalnumber(), stream.serial(),
              stream.isfinished() ? 1 : 0);
  // An unset list reads as protobuf's empty default, so the loop then runs zero times.
  for (const model::MarketData& data : stream.marketdatalist().marketdatas()) OnMarketData(data);
}

void MessageHandle::OnPlaybackStatus(const model::PlaybackStatus& status) {
  debug_print("------- PARSE message Playback status, id:%s", status.taskid().c_str());
}

void MessageHandle::OnPlaybackResponse(const model::PlaybackResponse& response) {
  debug_print("------- PARSE message Playback response, id=%s, isSuccess=%d",
              response.taskid().c_str(), response.issuccess() ? 1 : 0);
  // The error context is logged only on failure and only when present; a failed response without
  // one logs just the first line.
  if (!response.issuccess() && response.has_errorcontext()) {
    debug_print("Playback failed!!! errorCode=%d, errorMessage=%s",
                response.errorcontext().errorcode(), response.errorcontext().message().c_str());
  }
}

void MessageHandle::OnPlaybackControlResponse(const model::PlaybackControlResponse& response) {
  debug_print(
      "------- PARSE message Playback control response, id=%s, isSuccess=%d, "
      "currentReplayRate=%d",
      response.taskid().c_str(), response.issuccess() ? 1 : 0, response.currentreplayrate());
  if (!response.issuccess() && response.has_errorcontext()) {
    debug_print("Playback control failed!!! errorCode=%d, errorMessage=%s",
                response.errorcontext().errorcode(), response.errorcontext().message().c_str());
  }
}

// Reached only for successful service queries; the records' lines are bracketed between two marker
// lines.
void MessageHandle::OnServiceMessage(const model::MarketDataStream& stream) {
  debug_print("------- OnServiceMessage -------");
  for (const model::MarketData& data : stream.marketdatalist().marketdatas()) OnMarketData(data);
  debug_print("---------------------------------");
}

void MessageHandle::OnSubscribeResponse(const model::MDSubscribeResponse& response) {
  if (response.issuccess()) {
    debug_print("onsubscribe response result: SUCCESS!");
  } else {
    error_print("onsubscribe response result: FAIL! ERROR INFO[%d,%s]",
                response.errorcontext().errorcode(), response.errorcontext().message().c_str());
  }
}

void MessageHandle::OnQueryResponse(const model::MDQueryResponse& response) {
  // A failed query logs its error and stops, so the records of a failed response are not walked.
  if (!response.issuccess()) {
    error_print("onquery response result: FAIL! ERROR INFO[%d,%s]",
                response.errorcontext().errorcode(), response.errorcontext().message().c_str());
    return;
  }
  const model::MarketDataStream& stream = response.marketdatastream();
  debug_print("query response total number=%d, serial=%d, isfinish=%d", stream.totalnumber(),
              stream.serial(), stream.isfinished() ? 1 : 0);
  for (const model::MarketData& data : stream.marketdatalist().marketdatas()) OnMarketData(data);
}

void MessageHandle::OnGeneralError(const model::VantrelErrorContext& error) {
  debug_print("------- PARSE message OnGeneralError:%s", error.message().c_str());
}

// Each login and connection notice frames its line between two dash lines; success goes to the
// debug log, the other three to the error log.
void MessageHandle::OnLoginSuccess() {
  debug_print("%s", kDashes29);
  debug_print("------- OnLoginSuccess -------");
  debug_print("%s", kDashes29);
}

void MessageHandle::OnLoginFailed(int code, const std::string& text) {
  error_print("%s", kDashes29);
  error_print("------- OnLoginFailed -------");
  error_print("------- server reply:%d,%s", code, text.c_str());
  error_print("%s", kDashes29);
}

void MessageHandle::OnNoConnections() {
  error_print("%s", kDashes29);
  error_print("------- OnNoConnections -----");
  error_print("%s", kDashes29);
}

void MessageHandle::OnReconnect() {
  error_print("%s", kDashes29);
  error_print("------- OnReconnect -----");
  error_print("%s", kDashes29);
}

void MessageHandle::ProcessMessage(const model::MessageHeader* /*header*/,
                                   const model::MessageBody* body) {
  // A null body is ignored; the header is not read by any of these handlers.
  if (body == nullptr) return;
  switch (body->type()) {
    // Each case calls its handler only when the matching submessage is set, so a body whose type
    // and content disagree is silently skipped.
    case model::GENERAL_ERROR_MESSAGE:
      if (body->has_generalerrormessage()) OnGeneralError(body->generalerrormessage());
      return;
    case model::PUSH_MARKET_DATA:
      if (body->has_pushmarketdata()) OnMarketData(body->pushmarketdata());
      return;
    case model::MD_QUERY_RESPONSE:
      if (body->has_mdqueryresponse()) {
        const model::MDQueryResponse& response = body->mdqueryresponse();
        // Service queries share MD_QUERY_RESPONSE with ordinary queries and are told apart by
        // querytype. A failed service query is dropped silently, while a failed ordinary one is
        // logged by OnQueryResponse.
        if (response.querytype() != kServiceQueryType) {
          OnQueryResponse(response);
        } else if (response.issuccess()) {
          OnServiceMessage(response.marketdatastream());
        }
      }
      return;
    case model::PLAYBACK_RESPONSE:
      if (body->has_playbackresponse()) OnPlaybackResponse(body->playbackresponse());
      return;
    case model::PLAYBACK_CONTROL_RESPONSE:
      if (body->has_playbackcontrolresponse()) {
        OnPlaybackControlResponse(body->playbackcontrolresponse());
      }
      return;
    case model::PLAYBACK_STATUS:
      if (body->has_playbackstatus()) OnPlaybackStatus(body->playbackstatus());
      return;
    case model::PLAYBACK_PAYLOAD:
      if (body->has_playbackpayload()) OnPlaybackPayload(body->playbackpayload());
      return;
    default:
      // Types without a handler here are logged by number and enum name and otherwise ignored.
      debug_print("not supported body type[%d, %s]\n", static_cast<int>(body->type()),
                  model::EMessageType_Name(body->type()).c_str());
      return;
  }
}

}  // namespace com::zarq::kvr::gateway
