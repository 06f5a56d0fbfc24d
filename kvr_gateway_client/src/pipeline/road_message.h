#ifndef KVR_PIPELINE_ROAD_MESSAGE_H
#define KVR_PIPELINE_ROAD_MESSAGE_H

#include "kvr_gateway/vantrel_message.h"
#include "pipeline/message_return.h"

namespace com::zarq::kvr::gateway {

// A message the decompress stage made, which the worker that handles it gives back to its home
// (see MessageReturn), to be made into the next one or freed there.
class RoadMessage : public VantrelMessage {
 public:
  explicit RoadMessage(MessageReturn* home) : VantrelMessage(true), home_(home) {}

  MessageReturn* home() const { return home_; }

 private:
  MessageReturn* home_;
};

}  // namespace com::zarq::kvr::gateway

#endif
