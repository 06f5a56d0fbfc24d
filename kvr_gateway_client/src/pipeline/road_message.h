#ifndef KVR_GATEWAY_PIPELINE_ROAD_MESSAGE_H
#define KVR_GATEWAY_PIPELINE_ROAD_MESSAGE_H

#include <cstddef>
#include <cstdint>

#include "kvr_gateway/vantrel_message.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

// The pipeline thread whose allocations a message holds.
enum class MessageHome : uint8_t { kReceive = 0, kDecompress = 1 };
constexpr size_t kMessageHomes = 2;

// A message made on the receive road. The workers send it back to the thread that made it, to
// be freed there: the allocator's path for memory freed by another thread (a locked arena, no
// cache) costs several times more than everything else a record goes through.
class RoadMessage : public VantrelMessage {
 public:
  explicit RoadMessage(MessageHome home) : VantrelMessage(true), home_(home) {}
  MessageHome home() const { return home_; }

 private:
  MessageHome home_;
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
