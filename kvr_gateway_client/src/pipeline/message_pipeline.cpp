#include "pipeline/message_pipeline.h"

#include <cassert>
#include <memory>
#include <new>

#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "pipeline/linked_message.h"
#include "pipeline/queue_drain.h"
#include "pipeline/raw_record.h"
#include "pipeline/record_route.h"
#include "pipeline/road_texts.h"
#include "pipeline/session_answers.h"
#include "process/log/out_of_memory.h"
#include "wire/frame_parts.h"

namespace com::zarq::kvr::gateway {

namespace {

// Messages HoldMessage holds back at most.
constexpr size_t kMostHeld = 64;

// Asserts for its scope that no other Start or Close of the pipeline runs.
class OneAtATime {
 public:
  explicit OneAtATime(std::atomic<bool>& changing) : changing_(changing) {
    [[maybe_unused]] const bool other = changing_.exchange(true);
    assert(!other);
  }
  ~OneAtATime() { changing_.store(false); }
  OneAtATime(const OneAtATime&) = delete;
  OneAtATime& operator=(const OneAtATime&) = delete;

 private:
  std::atomic<bool>& changing_;
};

}  // namespace

MessagePipeline::MessagePipeline(WorkOwner threads_owner)
    : receive_writer_(record_chunks_), decompress_pool_(record_chunks_), work_pool_(threads_owner) {
  decompress_pool_.SetNext(&dispatch_pool_);
  dispatch_pool_.Connect(&work_pool_, &responses_);
  held_.reserve(kMostHeld);
}

MessagePipeline::~MessagePipeline() {
  Close();
  // Answers that no request took any more; the stages empty their own queues.
  delete_queued_messages(responses_.subscribe);
  delete_queued_messages(responses_.playback);
  delete_queued_messages(responses_.query);
}

VantrelMessage* MessagePipeline::TakeRecord(const char* buf, int len) {
  FrameParts parts;
  RecordRoute route;
  if (locate_frame_parts(buf, len, &parts) != FrameFault::kNone || parts.body_length == 0 ||
      read_pushed_route(parts.body, static_cast<size_t>(parts.body_length), &route) !=
          RouteRead::kRecord) {
    return nullptr;
  }
  receive_writer_.Begin();
  RawRecord* record =
      RawRecord::Make(receive_writer_, RawRecord::Kind::kFrame, parts.header,
                      static_cast<size_t>(parts.header_length), parts.body,
                      static_cast<size_t>(parts.body_length), route, 0, parts.total);
  receive_writer_.End();
  return record;
}

int MessagePipeline::Hold(const char* buf, int len, uint64_t link, bool* record) {
  // A pushed record goes on as its bytes; anything else (or a record without memory for them)
  // is decoded here.
  VantrelMessage* message = TakeRecord(buf, len);
  *record = message != nullptr;
  if (message == nullptr) {
    auto decoded = std::make_unique<LinkedMessage>(link);
    const int ret = decoded->Decode(buf, len);
    if (ret < 0) {
      error_print(kUndecodableFrame);
      return ret;
    }
    if (is_unread_session_answer(*decoded)) return 0;
    message = decoded.release();
  }
  try {
    held_.push_back(message);
  } catch (const std::bad_alloc&) {
    KVR_LOG_OUT_OF_MEMORY();
    delete message;
  }
  return 0;
}

int MessagePipeline::DecodeMessage(const char* buf, int len, uint64_t link) {
  bool record = false;
  const int ret = Hold(buf, len, link, &record);
  HandOnHeld();
  return ret;
}

int MessagePipeline::HoldMessage(const char* buf, int len, uint64_t link) {
  bool record = false;
  const int ret = Hold(buf, len, link, &record);
  // Only records, which cost this thread less than their hand-over, are worth holding: a frame
  // decoded here costs more, and holding it would keep the next stage waiting. Bounded, so that
  // the first of a long burst does not wait for the last.
  if (!record || held_.size() >= kMostHeld) HandOnHeld();
  return ret;
}

void MessagePipeline::HandOnHeld() {
  if (held_.empty()) return;
  // Right after compression is switched off the decompress stage may still hold messages; they
  // keep going that way until it is empty, so nothing is overtaken and the dispatch queue never
  // has two producers at once.
  if (is_compress() || !decompress_pool_.drained()) {
    decompress_pool_.SaveMessages(held_.data(), held_.size());
  } else {
    dispatch_pool_.SaveMessages(held_.data(), held_.size());
  }
  held_.clear();
}

void MessagePipeline::EndLink(uint64_t link) {
  try {
    held_.push_back(new LinkedMessage(link, true));
  } catch (const std::bad_alloc&) {
    KVR_LOG_OUT_OF_MEMORY();  // a request waiting on the link then waits out its time
  }
  HandOnHeld();
}

size_t MessagePipeline::queue_capacity() const {
  return decompress_pool_.queue_capacity() + dispatch_pool_.queue_capacity() +
         decompress_pool_.message_return().capacity() + responses_.subscribe.capacity() +
         responses_.playback.capacity() + responses_.query.capacity();
}

int MessagePipeline::Start(MessageHandle* handle) {
  OneAtATime check(changing_);
  // Downstream first: no stage hands on to one that is not running yet.
  int ret = 0;
  if (!work_pool_.is_start() && (ret = work_pool_.Start(handle, work_pool_.init_count())) < 0) {
    return ret;
  }
  if (!dispatch_pool_.is_start() && (ret = dispatch_pool_.Start()) < 0) return ret;
  if (!decompress_pool_.is_start() && (ret = decompress_pool_.Start()) < 0) return ret;
  return 0;
}

void MessagePipeline::Close() {
  OneAtATime check(changing_);
  // Upstream first, each stage once its producer has stopped; what waits on the road goes.
  decompress_pool_.Close();
  dispatch_pool_.Close();
  work_pool_.Close();
  // What the workers gave back since the decompress stage stopped.
  decompress_pool_.message_return().Release();
  for (VantrelMessage* message : held_) delete message;
  held_.clear();
  receive_writer_.Retire();
  record_chunks_.FreeKept();
}

}  // namespace com::zarq::kvr::gateway
