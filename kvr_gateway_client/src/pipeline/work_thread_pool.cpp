/*
 * Spreads messages over the queues of a WorkerSet, one queue per worker, choosing each message's
 * worker in WorkerOf: pushed records by channel or hashed security id, playback answers by hashed
 * task id, most other types to worker 0. A message goes out alone through PublishMessage, or is
 * staged per worker by StageMessage and handed over in batches by FlushStaged. staged_ is sized to
 * the set in Start, so staging needs a started pool. Close stops the set and passes it to
 * end_workers, which joins and frees it now or on deferred work; the destructor then waits for
 * that work.
 */
#include "pipeline/work_thread_pool.h"

#include <limits>
#include <new>

#include "MessageBody.pb.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "market_data/security_id.h"
#include "pipeline/fnv1a.h"
#include "pipeline/raw_record.h"
#include "process/lifetime/deferred_work.h"
#include "process/log/out_of_memory.h"
#include "process/properties/property_names.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;

namespace {

// Clamps rather than casts: 70000 gives 32767, where a plain cast would wrap to 4464, a count that
// could pass as valid.
int16_t to_count(int value) {
  if (value > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  if (value < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
  return static_cast<int16_t>(value);
}

// Joins a stopped set's workers and lets it go, here or on a thread of deferred work.
void end_workers(WorkOwner owner, std::unique_ptr<WorkerSet> set) {
  WorkerSet* const stopped = set.release();
  // Left running, never freed, when no thread can end it: its workers still use it.
  end_now_or_later(owner, Waitee::kCallbackThread, [stopped] {
    stopped->Join();
    delete stopped;
  });
}

}  // namespace

WorkThreadPool::WorkThreadPool(WorkOwner threads_owner)
    : threads_owner_(threads_owner != 0 ? threads_owner : new_work_owner()),
      init_count_(to_count(get_int_property_value(property::kThreadPoolInitSize))) {}

WorkThreadPool::~WorkThreadPool() {
  Close();
  wait_deferred(threads_owner_);
}

int WorkThreadPool::Start(MessageHandle* handle) { return Start(handle, init_count()); }

int WorkThreadPool::Start(MessageHandle* handle, int16_t count) {
  const int init_size = get_int_property_value(property::kThreadPoolInitSize);
  const int max_size = get_int_property_value(property::kThreadPoolMaxSize);
  // An out-of-range count falls back to the init size, e.g. 0 with an init size of 4 starts 4
  // workers; a bad init size is then refused below.
  if (count < 1 || count > max_size) {
    error_print("invalid work thread count, set to [%d]", init_size);
    count = to_count(init_size);
  }
  // A pool without workers would drop every message it is given.
  if (count < 1) return ERR_START_HANDLE_THREAD;
  std::unique_ptr<WorkerSet> set;
  try {
    set = std::make_unique<WorkerSet>(handle, count, clear_expire_);
    // Sized by the set itself: the setting may change meanwhile.
    staged_.assign(set->size(), {});
  } catch (const std::bad_alloc&) {
    KVR_LOG_OUT_OF_MEMORY_SPACED();
    return ERR_OUT_OF_MEMORY;
  }
  // Spawn can fail after some threads already run, so the set is stopped and joined rather than
  // just dropped.
  const int ret = set->Spawn();
  if (ret != KVR_SUCCESS) {
    // As if never started; nothing was routed to the workers that did start.
    set->Stop();
    end_workers(threads_owner_, std::move(set));
    return ret;
  }
  set_ = std::move(set);
  count_.store(set_->size(), std::memory_order_release);
  started_.store(set_->size(), std::memory_order_release);
  return KVR_SUCCESS;
}

// Returns 0 either way: the message is owned here from now on, deleted when its queue refuses it.
int WorkThreadPool::PutToWorker(size_t index, VantrelMessage* message) {
  if (set_->work_queue(index).PutMessage(message) != 0) {
    KVR_LOG_OUT_OF_MEMORY();
    delete message;
  }
  return 0;
}

int WorkThreadPool::PublishMessage(VantrelMessage* message) {
  // A negative worker means the message goes nowhere; the pool deletes it, so the caller must
  // never touch it after this call.
  const int64_t worker = WorkerOf(*message);
  if (worker < 0) {
    delete message;
    return 0;
  }
  return PutToWorker(static_cast<size_t>(worker), message);
}

void WorkThreadPool::StageMessage(VantrelMessage* message) {
  const int64_t worker = WorkerOf(*message);
  if (worker < 0) {
    delete message;
    return;
  }
  // In range because WorkerOf takes the index modulo the set's size, and staged_ was sized to that
  // same set.
  staged_[static_cast<size_t>(worker)].push_back(message);
}

void WorkThreadPool::FlushStaged() {
  for (size_t worker = 0; worker < staged_.size(); ++worker) {
    std::vector<VantrelMessage*>& staged = staged_[worker];
    if (staged.empty()) continue;
    MessageQueue& queue = set_->work_queue(worker);
    // PutMessages reports how many it took; the rest are deleted, e.g. 10 staged and 7 taken
    // deletes the last 3.
    for (size_t i = queue.PutMessages(staged.data(), staged.size()); i < staged.size(); ++i) {
      KVR_LOG_OUT_OF_MEMORY();
      delete staged[i];
    }
    staged.clear();
  }
}

int64_t WorkThreadPool::WorkerOf(const VantrelMessage& message) const {
  const model::MessageBody* body = message.const_message_body();
  const RawRecord* record = body == nullptr ? RawRecord::Of(message) : nullptr;
  if (body == nullptr && record == nullptr) {
    error_print("========= message body is NULL!");
    return -1;
  }
  // n is 0 before Start and after Close, which drops every message.
  const size_t n = set_ != nullptr ? set_->size() : 0;
  if (n == 0) {
    error_print("no work thread started, message of type[%d] dropped",
                static_cast<int>(record != nullptr ? model::PUSH_MARKET_DATA : body->type()));
    return -1;
  }
  // A record in its bytes comes with its route read off them.
  if (record != nullptr) return static_cast<int64_t>(record->WorkerOf(n));
  // One task id always maps to one worker, so the answers of a playback keep their order.
  const auto by_hash = [n](const std::string& id) {
    return static_cast<int64_t>(fnv1a_64(id) % n);
  };
  switch (body->type()) {
    case model::GENERAL_ERROR_MESSAGE:
      return body->has_generalerrormessage() ? 0 : -1;
    case model::PUSH_MARKET_DATA: {
      if (!body->has_pushmarketdata()) return -1;
      const model::MarketData& data = body->pushmarketdata();
      const int64_t channel = data.messagechannelnumber();
      // A positive channel picks by modulo, e.g. channel 13 with 4 workers gives worker 1;
      // otherwise the security id's hash keeps each id on one worker.
      return channel >= 1 ? static_cast<int64_t>(static_cast<uint64_t>(channel) % n)
                          : by_hash(security_id_of(data));
    }
    case model::PLAYBACK_RESPONSE:
      if (body->has_playbackresponse()) return by_hash(body->playbackresponse().taskid());
      // Without its response it goes where a playback control response would.
      if (body->has_playbackcontrolresponse()) {
        return by_hash(body->playbackcontrolresponse().taskid());
      }
      return 0;
    case model::PLAYBACK_CONTROL_RESPONSE:
      return body->has_playbackcontrolresponse() ? by_hash(body->playbackcontrolresponse().taskid())
                                                 : 0;
    case model::PLAYBACK_STATUS:
      return body->has_playbackstatus() ? by_hash(body->playbackstatus().taskid()) : -1;
    case model::PLAYBACK_PAYLOAD:
      return body->has_playbackpayload() ? by_hash(body->playbackpayload().taskid()) : -1;
    case model::PUSH_MARKET_DATA_STREAM:
      error_print("illegal push market data stream");
      return -1;
    // Types without a routing key all go to worker 0.
    default:
      return 0;
  }
}

void WorkThreadPool::Close() {
  if (set_ == nullptr) return;
  // Held back only between a producer's stage and its flush, which a Close never splits.
  staged_.clear();
  // Zeroed before the set stops, so readers of count_ see no workers while they are being ended.
  count_.store(0, std::memory_order_release);
  set_->Stop();
  end_workers(threads_owner_, std::move(set_));
}

// Only raises the flag handed to the worker set when it was made; the workers act on it.
void WorkThreadPool::ClearExpireMessage() { clear_expire_.store(true, std::memory_order_release); }

void WorkThreadPool::set_init_count(int16_t count) {
  // Counts outside 1 to the max size are ignored, keeping the previous value.
  if (count >= 1 && count <= get_int_property_value(property::kThreadPoolMaxSize)) {
    init_count_.store(count, std::memory_order_relaxed);
  }
}

// A pool with no set has nothing queued, so it counts as empty.
bool WorkThreadPool::AllQueueEmpty() const { return set_ == nullptr || set_->AllQueueEmpty(); }

bool WorkThreadPool::AllExpireQueueEmpty() const {
  return set_ == nullptr || set_->AllExpireQueueEmpty();
}

}  // namespace com::zarq::kvr::gateway
