#ifndef KVR_GATEWAY_PIPELINE_RESPONSE_QUEUES_H
#define KVR_GATEWAY_PIPELINE_RESPONSE_QUEUES_H

#include "kvr_gateway/message_queue.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

// The queues on which requests wait for their answers; the dispatch stage fills them.
struct ResponseQueues {
  MessageQueue subscribe;
  MessageQueue playback;
  MessageQueue query;
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
