#ifndef KVR_SESSION_REQUEST_FRAME_H
#define KVR_SESSION_REQUEST_FRAME_H

#include <cstdint>
#include <memory>

#include "EMessageType.pb.h"
#include "kvr_gateway/vantrel_message.h"

namespace com::zarq::kvr::gateway {

class NetWrapper;

namespace detail {
class NetSession;
}

// A new body of `type` with `interaction_id`; null when it cannot be made (logged).
vantrel::model::MessageBody* new_message_body(vantrel::model::EMessageType type,
                                              int64_t interaction_id);

// Every frame the client sends: the session's header of `message_classification` and a body
// of `type` whose interaction id is the header's sending time; null when any of them cannot be
// made (the header's and body's builders log it).
std::unique_ptr<VantrelMessage> make_request_frame(const detail::NetSession& session,
                                                   int message_classification,
                                                   vantrel::model::EMessageType type);
std::unique_ptr<VantrelMessage> make_request_frame(const NetWrapper& session,
                                                   int message_classification,
                                                   vantrel::model::EMessageType type);

// Sets the header length, the check code and the total length once the body is filled in.
void seal_request_frame(VantrelMessage& frame);

}  // namespace com::zarq::kvr::gateway

#endif
