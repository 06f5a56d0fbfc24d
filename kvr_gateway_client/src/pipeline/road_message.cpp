#include "pipeline/road_message.h"

#include "MessageBody.pb.h"
#include "pipeline/stream_batch.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

RoadMessage::~RoadMessage() { DropRecord(); }

void RoadMessage::CarryRecord(StreamBatch* batch, vantrel::model::MarketData* record) {
  body()->unsafe_arena_set_allocated_pushmarketdata(record);
  batch_ = batch;
}

void RoadMessage::DropRecord() {
  if (batch_ == nullptr) return;
  // The record belongs to the batch's arena: taken out before the body could delete it.
  body()->unsafe_arena_release_pushmarketdata();
  batch_->Unref();
  batch_ = nullptr;
}

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
