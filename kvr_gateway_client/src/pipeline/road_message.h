#ifndef KVR_GATEWAY_PIPELINE_ROAD_MESSAGE_H
#define KVR_GATEWAY_PIPELINE_ROAD_MESSAGE_H

#include "kvr_gateway/vantrel_message.h"
#include "pipeline/message_return.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

// A message made on the receive road, which the worker that handles it gives back to its home
// (see MessageReturn).
class RoadMessage : public VantrelMessage {
 public:
  explicit RoadMessage(MessageReturn* home) : VantrelMessage(true), home_(home) {}
  MessageReturn* home() const { return home_; }

 private:
  MessageReturn* home_;
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
