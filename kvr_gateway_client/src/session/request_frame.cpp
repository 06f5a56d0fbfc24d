/*
 * Builds the request frames the client sends: a frame gets the session's header for a
 * classification, then a body of the requested type whose interaction id is the header's sending
 * time. Once the caller has filled in the body, seal_request_frame records the header length, a
 * zero check code and the total length. Allocations use nothrow new, so failures come back as null
 * rather than exceptions.
 */
#include "session/request_frame.h"

#include <new>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/log.h"
#include "process/log/out_of_memory.h"
#include "session/net_session.h"
#include "session/session_state.h"

namespace com::zarq::kvr::gateway {

vantrel::model::MessageBody* new_message_body(vantrel::model::EMessageType type,
                                              int64_t interaction_id) {
  // Running out of memory is logged and returned as null, so callers must check.
  auto* body = new (std::nothrow) vantrel::model::MessageBody();
  if (body == nullptr) {
    KVR_LOG_OUT_OF_MEMORY();
    return nullptr;
  }
  body->set_type(type);
  body->set_interactionid(interaction_id);
  return body;
}

std::unique_ptr<VantrelMessage> make_request_frame(const detail::NetSession& session,
                                                   int message_classification,
                                                   vantrel::model::EMessageType type) {
  std::unique_ptr<VantrelMessage> frame(new (std::nothrow) VantrelMessage(true));
  // Each failed step returns null, and the unique_ptr frees the frame.
  if (frame == nullptr) return nullptr;
  vantrel::model::MessageHeader* header = session.NewHeader(message_classification);
  if (header == nullptr) return nullptr;
  frame->set_message_header(header);
  // The header's sending time is reused as the interaction id.
  vantrel::model::MessageBody* body = new_message_body(type, header->sendingtime());
  if (body == nullptr) return nullptr;
  frame->set_message_body(body);
  return frame;
}

std::unique_ptr<VantrelMessage> make_request_frame(const NetWrapper& session,
                                                   int message_classification,
                                                   vantrel::model::EMessageType type) {
  // This overload builds the same frame from the session's core, reached through SessionAccess.
  return make_request_frame(detail::SessionAccess::Core(session), message_classification, type);
}

void seal_request_frame(VantrelMessage& frame) {
  // Call only after the body is complete, because the lengths are read from the frame as it
  // stands.
  frame.set_header_length(static_cast<int>(frame.header()->ByteSizeLong()));
  frame.set_check_code(0);
  frame.set_message_length(frame.length());
}

}  // namespace com::zarq::kvr::gateway
