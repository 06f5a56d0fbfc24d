#include "pipeline/session_answers.h"

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "pipeline/raw_record.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;

bool is_unread_session_answer(const VantrelMessage& message) {
  const model::MessageBody* body = message.const_message_body();
  if (body == nullptr) {
    // A pushed record still in its bytes has no body yet.
    if (RawRecord::Of(message) != nullptr) return false;
    debug_print("==== receive a NULL body message!!!");
    const model::MessageHeader* header = message.const_message_header();
    if (header != nullptr &&
        header->messageclassification() == VantrelMessage::HEARTBEAT_MESSAGE_CLASS) {
      debug_print("==== message is server heartbeat!!!");
    }
    return true;
  }
  switch (body->type()) {
    case model::HEARTBEAT_RESPONSE:
      return true;
    case model::LOGIN_RESPONSE:
      // The login reads its own answer before the stream starts; nothing reads one that comes
      // later, so keeping it would only let a peer grow this process's memory.
      if (is_trace()) debug_print("login response after the login, released");
      return true;
    default:
      return false;
  }
}

}  // namespace com::zarq::kvr::gateway
