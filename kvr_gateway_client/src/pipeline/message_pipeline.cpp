#include "pipeline/message_pipeline.h"

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "pipeline/queue_drain.h"
#include "pipeline/road_message.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

namespace model = vantrel::model;

namespace {

// Query type whose answers always go to the handler.
constexpr int kServiceQueryType = 1031;

void put_response(MessageQueue& queue, VantrelMessage* message) {
  if (queue.PutMessage(message) != 0) {
    error_print("out of memory! %s[%d]", __FILE__, __LINE__);
    delete message;
  }
}

}  // namespace

MessagePipeline::MessagePipeline() {
  dispatch_pool_.SetClient(this);
  decompress_pool_.SetClient(this);
}

MessagePipeline::~MessagePipeline() {
  Close();
  // Answers that no request took any more; the pools empty their own queues.
  delete_queued_messages(subscribe_queue_);
  delete_queued_messages(playback_queue_);
  delete_queued_messages(query_queue_);
}

int MessagePipeline::DecodeMessage(const char* buf, int len) {
  work_pool_.DrainReturned(MessageHome::kReceive);
  auto* message = new RoadMessage(MessageHome::kReceive);
  const int ret = message->Decode(buf, len);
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

void MessagePipeline::PublishMessage(VantrelMessage* message) {
  dispatch_pool_.SaveMessage(message);
}

void MessagePipeline::DispatchVantrelMessage(VantrelMessage* message) {
  const model::MessageBody* body = message->const_message_body();
  if (body == nullptr) {
    debug_print("==== receive a NULL body message!!!");
    const model::MessageHeader* header = message->const_message_header();
    if (header != nullptr &&
        header->messageclassification() == VantrelMessage::HEARTBEAT_MESSAGE_CLASS) {
      debug_print("==== message is server heartbeat!!!");
    }
    delete message;
    return;
  }
  switch (body->type()) {
    case model::HEARTBEAT_RESPONSE:
      delete message;
      return;
    case model::LOGIN_RESPONSE:
      // The login reads its own answer before the stream starts; nothing reads one that comes
      // later, so keeping it would only let a peer grow this process's memory.
      if (is_trace()) debug_print("login response after the login, released");
      delete message;
      return;
    case model::MD_SUBSCRIBE_RESPONSE:
      put_response(subscribe_queue_, message);
      debug_print("subscribe response queue put back message");
      return;
    case model::MD_QUERY_RESPONSE: {
      if (!body->has_mdqueryresponse()) {
        error_print("invalid mdquery response message, body is NULL!!!");
        delete message;
        return;
      }
      const model::MDQueryResponse& response = body->mdqueryresponse();
      if (is_response_callback() || response.querytype() == kServiceQueryType) {
        work_pool_.PublishMessage(message);
        return;
      }
      // Read before the put: once queued, the message belongs to the waiting request.
      const int serial = response.marketdatastream().serial();
      put_response(query_queue_, message);
      if (is_trace()) debug_print("put mdquery response[%d] to queue!!!", serial);
      return;
    }
    case model::PLAYBACK_RESPONSE:
    case model::PLAYBACK_CONTROL_RESPONSE:
      put_response(playback_queue_, message);
      return;
    default:
      work_pool_.PublishMessage(message);
      return;
  }
}

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
