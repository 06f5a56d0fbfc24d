#ifndef KVR_GATEWAY_PIPELINE_ROAD_MESSAGE_H
#define KVR_GATEWAY_PIPELINE_ROAD_MESSAGE_H

#include <memory>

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
// (see MessageReturn). A message the receive thread decodes lives on an arena of its own,
// emptied each time it is made into the next one. A market-data message expanded from a
// stream may carry a record that lives in its stream's batch; it lets go of it when it is
// made into another message or deleted, and its body must not be replaced or cleared while it
// carries one.
class RoadMessage : public VantrelMessage {
 public:
  explicit RoadMessage(MessageReturn* home) : VantrelMessage(true), home_(home) {}
  ~RoadMessage() override;

  MessageReturn* home() const { return home_; }

  // Decodes one frame onto the message's own arena, which it empties first (the parts decoded
  // before are gone); as VantrelMessage::Decode otherwise.
  int DecodeOwn(const char* buf, int len);

  // Makes `record`, which lives in `batch` and for which the caller holds a reference on the
  // batch, the body's pushed market data. The body must be there and carry no record.
  void CarryRecord(StreamBatch* batch, vantrel::model::MarketData* record);
  // Lets go of a record carried from a batch, if any.
  void DropRecord();

 private:
  MessageReturn* home_;
  StreamBatch* batch_ = nullptr;
  // The arena's first block, kept when the arena is emptied; declared before the arena, which
  // goes first.
  std::unique_ptr<char[]> block_;
  std::unique_ptr<google::protobuf::Arena> arena_;
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
