#ifndef KVR_PIPELINE_QUEUE_DRAIN_H
#define KVR_PIPELINE_QUEUE_DRAIN_H

#include "kvr_gateway/message_queue.h"
#include "kvr_gateway/vantrel_message.h"

namespace com::zarq::kvr::gateway {

// Deletes every message still in `queue`; for owners about to destroy a queue nobody else
// reads any more.
inline void delete_queued_messages(MessageQueue& queue) {
  VantrelMessage* message = nullptr;
  while (queue.TryGetMessage(message)) delete message;
}

}  // namespace com::zarq::kvr::gateway

#endif
