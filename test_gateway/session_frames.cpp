/*
 * Reads decoded requests off one link and builds the replies and heartbeats sent back on it.
 * read_request logs each frame it reads, or why it stopped. make_reply stamps every reply with the
 * server's name as sender and the trace id from trace_of. A heartbeat is such a reply with no
 * body.
 */
#include "session_frames.h"

#include "MessageHeader.pb.h"
#include "events.h"

namespace kvr_test_gateway {

namespace model = com::zarq::kvr::vantrel::model;

bool read_request(Link& link, VantrelMessage& message) {
  std::string frame;
  // Any failed read is reported only as eof.
  if (!link.read_frame(frame)) {
    emit_event(link.tag("eof"));
    return false;
  }
  const int rc = message.Decode(frame.data(), static_cast<int>(frame.size()));
  // A frame without a header counts as a decode failure even when Decode returned 0.
  if (rc != 0 || message.header() == nullptr) {
    emit_event(link.tag("decode-failed") + " " + std::to_string(rc));
    return false;
  }
  const model::MessageHeader& h = *message.header();
  const model::MessageBody* body = message.body();
  // A missing body is reported as type=-1 and interaction=-1.
  emit_event(link.tag("request") + " type=" + std::to_string(body ? body->type() : -1) + " class=" +
             std::to_string(h.messageclassification()) + " app=" + std::to_string(h.apptype()) +
             " id=" + std::to_string(h.messageid()) + " time=" + std::to_string(h.sendingtime()) +
             " interaction=" + std::to_string(body ? body->interactionid() : -1) +
             " sender=" + h.senderid() + " trace=" + h.traceid());
  return true;
}

std::string trace_of(const Link& link) {
  return link.server() + "-" + std::to_string(link.peer_port());
}

VantrelMessage make_reply(const Link& link, model::EMessageType type, int64_t interaction) {
  VantrelMessage reply(true);
  auto* header = new model::MessageHeader();
  header->set_apptype(201);
  // UNKNOWN_MESSAGE_TYPE marks a heartbeat: the header gets the heartbeat class and no body is
  // attached.
  header->set_messageclassification(
      type == model::UNKNOWN_MESSAGE_TYPE ? VantrelMessage::HEARTBEAT_MESSAGE_CLASS : 1001);
  header->set_senderid(link.server());
  header->set_traceid(trace_of(link));
  reply.set_message_header(header);
  if (type != model::UNKNOWN_MESSAGE_TYPE) {
    auto* body = new model::MessageBody();
    body->set_type(type);
    body->set_interactionid(interaction);
    reply.set_message_body(body);
  }
  return reply;
}

bool send_server_heartbeat(Link& link) {
  return link.write_message(make_reply(link, model::UNKNOWN_MESSAGE_TYPE, 0));
}

}  // namespace kvr_test_gateway
