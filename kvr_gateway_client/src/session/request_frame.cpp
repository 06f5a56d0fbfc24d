#include "session/request_frame.h"

#include <new>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/net_wrapper.h"

namespace com::zarq::kvr::gateway {

std::unique_ptr<VantrelMessage> make_request_frame(NetWrapper& session, int message_classification,
                                                   vantrel::model::EMessageType type) {
  std::unique_ptr<VantrelMessage> frame(new (std::nothrow) VantrelMessage(true));
  if (frame == nullptr) return nullptr;
  vantrel::model::MessageHeader* header = session.CreateMessageHeader(message_classification);
  if (header == nullptr) return nullptr;
  frame->set_message_header(header);
  vantrel::model::MessageBody* body = session.CreateMessageBody(type, header->sendingtime());
  if (body == nullptr) return nullptr;
  frame->set_message_body(body);
  return frame;
}

void seal_request_frame(VantrelMessage& frame) {
  frame.set_header_length(static_cast<int>(frame.header()->ByteSizeLong()));
  frame.set_check_code(0);
  frame.set_message_length(frame.length());
}

}  // namespace com::zarq::kvr::gateway
