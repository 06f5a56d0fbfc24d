#ifndef KVR_PIPELINE_RESPONSE_QUEUES_H
#define KVR_PIPELINE_RESPONSE_QUEUES_H

#include "kvr_gateway/message_queue.h"

namespace com::zarq::kvr::gateway {

// The queues on which requests wait for their answers; the dispatch stage fills them.
//
// Threads: the dispatch stage puts; the requests' threads take, several at once (by interaction
// id).
struct ResponseQueues {
  MessageQueue subscribe;
  MessageQueue playback;
  MessageQueue query;
};

}  // namespace com::zarq::kvr::gateway

#endif
