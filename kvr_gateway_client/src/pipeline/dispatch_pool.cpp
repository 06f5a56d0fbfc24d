/*
 * Runs the dispatch stage. Each message is routed, in this order, by its end-of-link marker, by
 * whether it is an unread session answer, and by its body type, to a response queue, to the worker
 * pool, or to deletion. On the stage's thread, messages for the workers are staged and handed on
 * at Flush, while DispatchVantrelMessage publishes at once. Until Connect has been called,
 * HandleMessage deletes what it receives.
 */
#include "pipeline/dispatch_pool.h"

#include "MessageBody.pb.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "market_data/query_type.h"
#include "pipeline/linked_message.h"
#include "pipeline/raw_record.h"
#include "pipeline/response_queues.h"
#include "pipeline/session_answers.h"
#include "pipeline/work_thread_pool.h"
#include "process/log/out_of_memory.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;

namespace {

StageTraffic g_dispatch_traffic;

// A queue that refuses the message returns nonzero; it is then logged as out of memory and
// deleted.
void put_response(MessageQueue& queue, VantrelMessage* message) {
  if (queue.PutMessage(message) != 0) {
    KVR_LOG_OUT_OF_MEMORY();
    delete message;
  }
}

}  // namespace

DispatchPool::DispatchPool()
    : PipelineStage("dispatch", "dispatch", 10000, g_dispatch_traffic, &DispatchPool::WorkFunc) {}

DispatchPool::~DispatchPool() { Close(); }

void DispatchPool::Connect(WorkThreadPool* workers, ResponseQueues* responses) {
  workers_ = workers;
  responses_ = responses;
}

void* DispatchPool::WorkFunc(void* arg) { return RunThread(arg, "dispatch"); }

IdlePause DispatchPool::Pause() const { return IdlePause::WhileSleepTimeSet(); }

void DispatchPool::HandleMessage(VantrelMessage*& message) {
  if (workers_ != nullptr && responses_ != nullptr) {
    Route(message, true);
  } else {
    delete message;  // a stage connected to nothing has nowhere to send it
  }
  message = nullptr;
}

void DispatchPool::Flush() {
  if (workers_ != nullptr) workers_->FlushStaged();
}

void DispatchPool::DispatchVantrelMessage(VantrelMessage* message) { Route(message, false); }

void DispatchPool::Route(VantrelMessage* message, bool batched) {
  // A link's end marker carries no answer and is deleted once counted. routed_link_ only moves
  // forward, so an older link's end cannot lower it; only one thread routes at a time, so a load
  // and a store suffice.
  if (const uint64_t ended = link_end(*message)) {
    if (ended > routed_link_.load(std::memory_order_relaxed)) {
      routed_link_.store(ended, std::memory_order_release);
    }
    delete message;
    return;
  }
  if (is_unread_session_answer(*message)) {
    delete message;
    return;
  }
  const model::MessageBody* body = message->const_message_body();
  // A pushed record still in its bytes has no body yet; it goes to the workers.
  if (body == nullptr) return ToWorkers(message, batched);
  switch (body->type()) {
    case model::MD_SUBSCRIBE_RESPONSE:
      put_response(responses_->subscribe, message);
      debug_print("subscribe response queue put back message");
      return;
    case model::MD_QUERY_RESPONSE: {
      if (!body->has_mdqueryresponse()) {
        error_print("invalid mdquery response message, body is NULL!!!");
        delete message;
        return;
      }
      const model::MDQueryResponse& response = body->mdqueryresponse();
      // Under response callbacks, and for service queries, the response goes to the workers
      // instead of the query queue.
      if (is_response_callback() || response.querytype() == kServiceQueryType) break;
      // Read before the put: once queued, the message belongs to the waiting request.
      const int serial = response.marketdatastream().serial();
      put_response(responses_->query, message);
      if (is_trace()) debug_print("put mdquery response[%d] to queue!!!", serial);
      return;
    }
    case model::PLAYBACK_RESPONSE:
    case model::PLAYBACK_CONTROL_RESPONSE:
      put_response(responses_->playback, message);
      return;
    default:
      break;
  }
  ToWorkers(message, batched);
}

// Staged messages wait for FlushStaged in Flush; published ones go out at once.
void DispatchPool::ToWorkers(VantrelMessage* message, bool batched) {
  if (batched) {
    workers_->StageMessage(message);
  } else {
    workers_->PublishMessage(message);
  }
}

}  // namespace com::zarq::kvr::gateway
