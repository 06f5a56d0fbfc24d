#include "pipeline/message_pipeline.h"

#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "pipeline/queue_drain.h"
#include "pipeline/road_message.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

MessagePipeline::MessagePipeline() {
  decompress_pool_.SetNext(&dispatch_pool_);
  dispatch_pool_.Connect(&work_pool_, &responses_);
}

MessagePipeline::~MessagePipeline() {
  Close();
  // Answers that no request took any more; the stages empty their own queues.
  delete_queued_messages(responses_.subscribe);
  delete_queued_messages(responses_.playback);
  delete_queued_messages(responses_.query);
}

int MessagePipeline::DecodeMessage(const char* buf, int len) {
  // A message the workers gave back is made into this one, here where its memory came from.
  auto* message = static_cast<RoadMessage*>(receive_home_.Take());
  if (message == nullptr) message = new RoadMessage(&receive_home_);
  const int ret = message->DecodeOwn(buf, len);
  if (ret < 0) {
    delete message;
    error_print("invalid buf, parse to vantrel message failed!");
    return ret;
  }
  // Right after compression is switched off the decompress stage may still hold messages; they
  // keep going that way until it is empty, so nothing is overtaken and the dispatch queue never
  // has two producers at once.
  if (is_compress() || !decompress_pool_.drained()) {
    decompress_pool_.SaveMessage(message);
  } else {
    dispatch_pool_.SaveMessage(message);
  }
  return 0;
}

int MessagePipeline::Start(MessageHandle* handle) {
  int ret = 0;
  if (!decompress_pool_.is_start() && (ret = decompress_pool_.Start()) < 0) return ret;
  if (!dispatch_pool_.is_start() && (ret = dispatch_pool_.Start()) < 0) return ret;
  if (!work_pool_.is_start()) return work_pool_.Start(handle, work_pool_.init_count());
  // A pool stopped by Close keeps its workers' queues; start them again, or messages of the
  // next session would pile up where no worker reads them.
  if (work_pool_.quit()) return work_pool_.Restart(handle);
  return 0;
}

void MessagePipeline::Close() {
  work_pool_.Close();
  dispatch_pool_.Close();
  decompress_pool_.Close();
}

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
