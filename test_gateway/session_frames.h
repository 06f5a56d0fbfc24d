#ifndef KVR_TEST_GATEWAY_SESSION_FRAMES_H
#define KVR_TEST_GATEWAY_SESSION_FRAMES_H

#include <cstdint>
#include <string>

#include "MessageBody.pb.h"
#include "kvr_gateway/vantrel_message.h"
#include "link.h"

namespace kvr_test_gateway {

using com::zarq::kvr::gateway::VantrelMessage;

// What the session steps share: reading requests, reporting them, and building replies.

// Reads and decodes one frame, then reports it as
//   "request <server> <peer port> type=T class=C app=A id=I time=S interaction=X sender=ID
//    trace=TR"
// (one line). False at the end of the stream or for a frame that does not decode (reported).
bool read_request(Link& link, VantrelMessage& message);

// The trace id this connection puts into every reply header: "<server>-<peer port>".
std::string trace_of(const Link& link);

// A reply with a header carrying the connection's trace id and, unless `type`
// is UNKNOWN_MESSAGE_TYPE, a body of that type paired with `interaction`.
VantrelMessage make_reply(const Link& link, com::zarq::kvr::vantrel::model::EMessageType type,
                          int64_t interaction);

// A server heartbeat: a header of class 1000 and no body.
bool send_server_heartbeat(Link& link);

}  // namespace kvr_test_gateway

#endif
