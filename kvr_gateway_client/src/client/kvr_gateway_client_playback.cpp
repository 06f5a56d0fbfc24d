// Playback requests: the request frame, the wait for its answer, and the answer's judgement.
#include <memory>

#include "MessageBody.pb.h"
#include "client/client_core.h"
#include "client/client_gate.h"
#include "client/request_waits.h"
#include "client/scope_guards.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "process/log/out_of_memory.h"
#include "process/properties/property_names.h"
#include "session/message_class.h"
#include "session/request_frame.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;

namespace {

// These are the log texts for send_and_await. send_failed gets the send's negative code through
// its %d.
const RequestTexts kPlaybackTexts = {
    "send playback request message failed! ret=%d\n", "send playback request message SUCCESS!",
    "receive playback reply message timeout!\n", "playback reply abandoned: the client is closing"};

// Written into replayfunctype only by the field-by-field RequestPlayback. The copying overload
// keeps whatever the caller set.
constexpr int kReplayFunction = 3;

// Sends a playback request frame and waits for its answer.
int send_playback(detail::ClientCore& core, VantrelMessage* frame) {
  // The ticket claims this interaction id on the playback queue before the send, so an early
  // answer is kept for this request. Its destructor forgets the id and deletes any answers still
  // kept, so it must outlive the wait below.
  const int64_t id = frame->body()->interactionid();
  WaitTicket ticket(core.life(), core.session(), core.pipeline(), core.pipeline().playback_queue(),
                    id);
  // The wait is given in seconds. Wait treats a negative value as 0, which means the queue is
  // tried once with no waiting.
  const int wait = get_int_property_value(property::kPlaybackResponseMessageWaitTime);
  VantrelMessage* answer = nullptr;
  uint64_t link = 0;
  // A link of 0 asks for the open link, and send_and_await writes back the link actually used. Any
  // failure (a negative send code, a timeout, ERR_LINK_INVALID or ERR_CLIENT_QUITTING) returns
  // before answer is touched.
  const int ret = send_and_await(core.session(), *frame, ticket, wait,
                                 ERR_PLAYBACK_RESPONSE_TIMEOUT, kPlaybackTexts, &link, answer);
  if (ret != KVR_SUCCESS) return ret;
  // The answer is deleted on every return below, so the response references handed to the relay
  // are valid only during these callbacks.
  DescReleaseObj<VantrelMessage> release(answer);
  debug_print("receive playback response message SUCCESS!");
  const model::MessageBody* body = answer->body();
  if (body == nullptr) {
    error_print("playback response message body is NULL");
    return ERR_INVALID_BODY;
  }
  // One queue carries both plain playback answers and playback control answers. The callback sees
  // each answer before its success is judged, including failed ones.
  if (body->has_playbackresponse()) {
    const model::PlaybackResponse& response = body->playbackresponse();
    if (is_response_callback()) core.relay().OnPlaybackResponse(response);
    if (response.issuccess()) {
      debug_print("playback response result: successful!");
      return KVR_SUCCESS;
    }
    // The server's message is converted from UTF-8 to GB2312 only for this log line.
    error_print("playback response result: failed! error[%d,%s]",
                response.errorcontext().errorcode(),
                utf8_to_gb2312(response.errorcontext().message()).c_str());
    return ERR_PLAYBACK_REFUSED;
  }
  if (body->has_playbackcontrolresponse()) {
    const model::PlaybackControlResponse& response = body->playbackcontrolresponse();
    if (is_response_callback()) core.relay().OnPlaybackControlResponse(response);
    if (response.issuccess()) {
      debug_print("playback control response result: successful!");
      return KVR_SUCCESS;
    }
    error_print("playback control response result: failed! error[%d,%s]",
                response.errorcontext().errorcode(),
                utf8_to_gb2312(response.errorcontext().message()).c_str());
    return ERR_PLAYBACK_CONTROL_REFUSED;
  }
  error_print(
      "playback response message body does not have playbackresponse or "
      "playbackcontrolresponse");
  return ERR_INVALID_BODY;
}

}  // namespace

// Every argument is taken by value, so the lambda, which captures by reference and runs inside
// Pass, can move the ids and times straight into the request.
int KvrGatewayClient::RequestPlayback(std::vector<std::string> ids, std::string start_time,
                                      std::string stop_time, EMarketDataType data_type,
                                      EPlaybackExrightsType exrights_type, bool sort_flag) {
  return gate_->Pass([&](detail::ClientCore& core, uint64_t) {
    std::unique_ptr<VantrelMessage> frame =
        make_request_frame(core.session(), PLAYBACK_MESSAGE_CLASS, model::PLAYBACK_REQUEST);
    if (frame == nullptr) {
      KVR_LOG_OUT_OF_MEMORY();
      return ERR_OUT_OF_MEMORY;
    }
    model::PlaybackRequest* request = frame->body()->mutable_playbackrequest();
    request->set_taskid(get_task_id(""));
    for (std::string& id : ids) request->add_zarqsecurityids(std::move(id));
    request->set_starttime(std::move(start_time));
    request->set_stoptime(std::move(stop_time));
    request->set_replaydatatype(data_type);
    request->set_exrightstype(exrights_type);
    // A sort_flag of true is written as sort type 0, and false as 1.
    request->set_sorttype(sort_flag ? 0 : 1);
    request->set_replayfunctype(kReplayFunction);
    // The frame is sealed only after its body is complete, and the sealed frame is what
    // send_playback sends.
    seal_request_frame(*frame);
    return send_playback(core, frame.get());
  });
}

// The request stays the caller's: it is copied into a new frame, and a null pointer is rejected
// before the gate.
int KvrGatewayClient::RequestPlayback(PlaybackRequest* request) {
  if (request == nullptr) {
    error_print("invalid playback request: NULL");
    return ERR_NULL_MESSAGE;
  }
  return gate_->Pass([&](detail::ClientCore& core, uint64_t) {
    // Only sort types 0 and 2 pass. For example, a sort type of 1 returns ERR_PLAYBACK_REFUSED
    // without anything being sent.
    if (request->sorttype() != 0 && request->sorttype() != 2) {
      error_print("illegal playback reqeust: %d", request->sorttype());
      return ERR_PLAYBACK_REFUSED;
    }
    std::unique_ptr<VantrelMessage> frame =
        make_request_frame(core.session(), PLAYBACK_MESSAGE_CLASS, model::PLAYBACK_REQUEST);
    if (frame == nullptr) {
      KVR_LOG_OUT_OF_MEMORY();
      return ERR_OUT_OF_MEMORY;
    }
    // The whole request is copied as given, including the task id and replay function type, with
    // no defaults filled in.
    frame->body()->mutable_playbackrequest()->CopyFrom(*request);
    seal_request_frame(*frame);
    return send_playback(core, frame.get());
  });
}

}  // namespace com::zarq::kvr::gateway
