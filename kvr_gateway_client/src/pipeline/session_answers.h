#ifndef KVR_PIPELINE_SESSION_ANSWERS_H
#define KVR_PIPELINE_SESSION_ANSWERS_H

namespace com::zarq::kvr::gateway {

class VantrelMessage;

// Whether `message` is what the session itself is answered once it runs, which nobody reads: a
// server heartbeat (no body), a heartbeat answer or a login answer. Logged as the road has
// always logged their release when it is; the caller then deletes it.
bool is_unread_session_answer(const VantrelMessage& message);

}  // namespace com::zarq::kvr::gateway

#endif
