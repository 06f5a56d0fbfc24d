#include "pipeline/road_message.h"

#include <google/protobuf/arena.h>

#include "MessageBody.pb.h"
#include "pipeline/stream_batch.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

namespace {

// Enough for a frame of one record; larger frames add blocks for the time they are decoded.
constexpr size_t kArenaBlock = 4096;

}  // namespace

RoadMessage::~RoadMessage() { DropRecord(); }

int RoadMessage::DecodeOwn(const char* buf, int len) {
  if (arena_ == nullptr) {
    block_.reset(new char[kArenaBlock]);
    google::protobuf::ArenaOptions options;
    options.initial_block = block_.get();
    options.initial_block_size = kArenaBlock;
    options.start_block_size = kArenaBlock;
    options.max_block_size = 64 * kArenaBlock;
    arena_.reset(new google::protobuf::Arena(options));
  }
  // The parts of the last frame live on the arena and go with it.
  set_message_header(nullptr);
  set_message_body(nullptr);
  arena_->Reset();
  return Decode(buf, len, arena_.get());
}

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
