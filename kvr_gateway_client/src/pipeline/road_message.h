#ifndef KVR_GATEWAY_PIPELINE_ROAD_MESSAGE_H
#define KVR_GATEWAY_PIPELINE_ROAD_MESSAGE_H

#include "kvr_gateway/vantrel_message.h"
#include "pipeline/message_return.h"

namespace com {
namespace zarq {
namespace kvr {
namespace vantrel {
namespace model {
class MarketData;
}  // namespace model
}  // namespace vantrel
}  // namespace kvr
}  // namespace zarq
}  // namespace com

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

class StreamBatch;

// A message made on the receive road, which the worker that handles it gives back to its home
// (see MessageReturn). A market-data message expanded from a stream may carry a record that
// lives in its stream's batch; it lets go of it when it is made into another message or
// deleted, and its body must not be replaced or cleared while it carries one.
class RoadMessage : public VantrelMessage {
 public:
  explicit RoadMessage(MessageReturn* home) : VantrelMessage(true), home_(home) {}
  ~RoadMessage() override;

  MessageReturn* home() const { return home_; }

  // Makes `record`, which lives in `batch` and for which the caller holds a reference on the
  // batch, the body's pushed market data. The body must be there and carry no record.
  void CarryRecord(StreamBatch* batch, vantrel::model::MarketData* record);
  // Lets go of a record carried from a batch, if any.
  void DropRecord();

 private:
  MessageReturn* home_;
  StreamBatch* batch_ = nullptr;
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
