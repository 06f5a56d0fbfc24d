#include "pipeline/work_thread_pool.h"

#include <cinttypes>
#include <limits>
#include <new>
#include <string>
#include <typeinfo>

#include "MessageBody.pb.h"
#include "kvr_gateway/detail/record_run_hook.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "market_data/security_id.h"
#include "pipeline/fnv1a.h"
#include "pipeline/idle_pause.h"
#include "pipeline/pipeline_stage.h"
#include "pipeline/queue_drain.h"
#include "pipeline/raw_record.h"
#include "pipeline/record_decoder.h"
#include "pipeline/road_message.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "process/log/out_of_memory.h"
#include "process/properties/property_names.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;

namespace {

// Parked messages a queue may keep while a clear is still considered done.
constexpr size_t kExpireLeftover = 10;
constexpr int kExpireTakeTimeoutMs = 1000;
constexpr uint64_t kTrafficEvery = 1000;

int16_t to_count(int value) {
  if (value > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  if (value < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
  return static_cast<int16_t>(value);
}

}  // namespace

WorkThreadPool::WorkThreadPool()
    : init_count_(to_count(get_int_property_value(property::kThreadPoolInitSize))) {}

WorkThreadPool::~WorkThreadPool() {
  Close();
  // The queues die with the pool, and so do the messages still waiting or parked in them.
  for (auto& queue : work_queues_) delete_queued_messages(*queue);
  for (auto& queue : expire_queues_) delete_queued_messages(*queue);
}

int WorkThreadPool::Start(MessageHandle* handle) { return Start(handle, init_count_); }

int WorkThreadPool::Start(MessageHandle* handle, int16_t count) {
  set_quit(false);
  handle_ = handle;
  init_count_ = count;
  const int init_size = get_int_property_value(property::kThreadPoolInitSize);
  const int max_size = get_int_property_value(property::kThreadPoolMaxSize);
  if (init_count_ < 1 || init_count_ > max_size) {
    error_print("invalid work thread count, set to [%d]", init_size);
    init_count_ = to_count(init_size);
  }
  // A pool without workers would drop every message it is given.
  if (init_count_ < 1) return ERR_START_HANDLE_THREAD;

  int ret = BuildWorkers();
  if (ret == KVR_SUCCESS) ret = SpawnWorkers();
  if (ret != KVR_SUCCESS) {
    // As if never started: a later Start builds the pool whole instead of adding to it. The
    // workers started so far are idle (nothing is routed to them before the start succeeds), so
    // they are joined before their queues go.
    Close();
    threads_.Resize(0);
    envs_.clear();
    work_queues_.clear();
    expire_queues_.clear();
    staged_.clear();
    set_quit(false);
    return ret;
  }
  routing_count_.store(threads_.size(), std::memory_order_release);
  return KVR_SUCCESS;
}

int WorkThreadPool::BuildWorkers() {
  for (int16_t i = 0; i < init_count_; ++i) {
    try {
      work_queues_.push_back(std::make_unique<MessageQueue>());
      expire_queues_.push_back(std::make_unique<MessageQueue>());
    } catch (const std::bad_alloc&) {
      KVR_LOG_OUT_OF_MEMORY_SPACED();
      return ERR_OUT_OF_MEMORY;
    }
    work_queues_.back()->set_name("work thread[" + std::to_string(i) + "]");
    staged_.emplace_back();
    expire_queues_.back()->set_name("work thread expire[" + std::to_string(i) + "]");
  }
  const int64_t now = platform::monotonic_ms();
  for (int16_t i = 0; i < init_count_; ++i) {
    envs_.push_back(std::unique_ptr<PoolThreadEnv>(new PoolThreadEnv{
        i, this, work_queues_[i].get(), expire_queues_[i].get(), handle_, now, 0, 0}));
  }
  threads_.Resize(envs_.size());
  return KVR_SUCCESS;
}

int WorkThreadPool::Restart(MessageHandle* handle) {
  handle_ = handle;
  set_quit(false);
  const int ret = SpawnWorkers();
  if (ret != KVR_SUCCESS) {
    // Closed again, every worker or none: the next start restarts them all on their queues. The
    // workers may be inside callbacks that wait for the caller, so they are not joined here.
    set_quit(true);
    threads_.StopAll();
  }
  return ret;
}

int WorkThreadPool::SpawnWorkers() {
  const int64_t now = platform::monotonic_ms();
  for (auto& env : envs_) {
    const auto slot = static_cast<size_t>(env->index);
    // A worker closed from its own callback and still in it goes on with its record as it is.
    if (threads_.TakeBack(slot)) continue;
    env->handle = handle_;
    env->time_ms = now;
    env->last_processed = env->processed;
    const int ret = threads_.Spawn(slot, &WorkThreadPool::WorkFunc, env.get());
    if (ret < 0) {
      error_print("start [%d] thread failed! ret=%d\n", env->index, ret);
      return ERR_START_HANDLE_THREAD;
    }
  }
  debug_print("=== threadPool starts successfully! count=%d", init_count_);
  return KVR_SUCCESS;
}

int WorkThreadPool::PutToWorker(size_t index, VantrelMessage* message) {
  if (work_queues_[index]->PutMessage(message) != 0) {
    KVR_LOG_OUT_OF_MEMORY();
    delete message;
  }
  return 0;
}

int WorkThreadPool::PublishMessage(VantrelMessage* message) {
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
  staged_[static_cast<size_t>(worker)].push_back(message);
}

void WorkThreadPool::FlushStaged() {
  // Until the workers run nothing is held back, and the lists may still be being built.
  if (routing_count_.load(std::memory_order_acquire) == 0) return;
  for (size_t worker = 0; worker < staged_.size(); ++worker) {
    std::vector<VantrelMessage*>& staged = staged_[worker];
    if (staged.empty()) continue;
    for (size_t i = work_queues_[worker]->PutMessages(staged.data(), staged.size());
         i < staged.size(); ++i) {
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
  const size_t n = routing_count_.load(std::memory_order_acquire);
  if (n == 0) {
    error_print("no work thread started, message of type[%d] dropped",
                static_cast<int>(record != nullptr ? model::PUSH_MARKET_DATA : body->type()));
    return -1;
  }
  // A record in its bytes comes with its route read off them.
  if (record != nullptr) return static_cast<int64_t>(record->WorkerOf(n));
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
    default:
      return 0;
  }
}

void* WorkThreadPool::WorkFunc(void* arg) {
  auto* env = static_cast<PoolThreadEnv*>(arg);
  if (env == nullptr) {
    error_print("invalid pool env point... thread quit....\n");
    return nullptr;
  }
  const int thread_id = static_cast<int>(platform::thread_id());
  debug_print("=== work pool thread[%d, %d] start....\n", env->index, thread_id);
  if (env->pool == nullptr) {
    error_print("invalid pool env handle... thread[%d, %d] quit....\n", env->index, thread_id);
    return nullptr;
  }
  env->pool->Run(env);
  return nullptr;
}

void WorkThreadPool::Run(PoolThreadEnv* env) {
  const uint32_t thread_id = static_cast<uint32_t>(platform::thread_id());
  const int gap = traffic_gap_ms();
  IdlePause pause = IdlePause::WhileSleepTimeSet();
  MessageQueue& work = *env->work_queue;
  MessageQueue& expire = *env->expire_queue;
  RecordDecoder records;
  // A handler that hands a run's messages on together hears where each run starts and ends.
  RecordRunHook* const runs = dynamic_cast<RecordRunHook*>(env->handle);
  bool in_run = false;
  const auto end_run = [&] {
    if (!in_run) return;
    in_run = false;
    runs->OnRunEnd();
  };
  while (threads_.KeepWorking(static_cast<size_t>(env->index))) {
    if (clear_expire_.load(std::memory_order_acquire)) {
      end_run();
      VantrelMessage* parked = nullptr;
      while (expire.count() > 0 && expire.GetAMessage(parked, kExpireTakeTimeoutMs)) {
        delete parked;
      }
      // Everybody else works no more until the last parked pile is small.
      if (!AllExpireQueueEmpty()) continue;
      clear_expire_.store(false, std::memory_order_release);
    }
    VantrelMessage* message = nullptr;
    if (!work.TryGetMessage(message)) {
      // The run of messages ends: the handler hands on what it holds, and the chunks of the
      // records it delivered go back.
      end_run();
      records.Flush();
      if (!pause.Take(work, message)) continue;
    }
    // A run is what is already waiting: a lone message goes on alone, never held for more.
    if (runs != nullptr && !in_run && work.count() > 0) {
      in_run = true;
      runs->OnRunBegin();
    }
    if (RawRecord* record = RawRecord::Of(message)) {
      DeliverRecord(env, record, records, thread_id, gap);
      continue;
    }
    if (is_trace()) LogTraffic(env, thread_id, gap);
    const model::MessageBody* body = message->const_message_body();
    if (body == nullptr) {
      debug_print("!!!!!!!!!!!!!!!!!!!!!!!!!! invalid NULL body !!!!!!!!!!!!!!!!!!!!!");
    } else {
      Handle(env, message->const_message_header(), body);
    }
    if (body != nullptr && body->type() == model::PUSH_MARKET_DATA && is_forbid_destruct()) {
      Park(env, message);
    } else {
      Release(env, message);
    }
  }
  end_run();
  records.Flush();
  debug_print("work pool quit... thread[%d] quit....\n", env->index);
}

void WorkThreadPool::DeliverRecord(PoolThreadEnv* env, RawRecord* record, RecordDecoder& records,
                                   uint32_t thread_id, int gap_ms) {
  // The host may keep a record while forbid-destruct is on: it then gets a message of its own,
  // parked until the next clear; else the worker's message, reused for the next record.
  if (is_forbid_destruct()) {
    VantrelMessage* kept = records.DecodeOwned(record);
    if (kept == nullptr) return;
    if (is_trace()) LogTraffic(env, thread_id, gap_ms);
    Handle(env, kept->const_message_header(), kept->const_message_body());
    Park(env, kept);
    return;
  }
  if (!records.Decode(record)) return;
  if (is_trace()) LogTraffic(env, thread_id, gap_ms);
  Handle(env, records.header(), records.body());
}

void WorkThreadPool::Handle(PoolThreadEnv* env, const model::MessageHeader* header,
                            const model::MessageBody* body) {
  if (env->handle != nullptr) {
    env->handle->ProcessMessage(header, body);
  } else {
    error_print("handle is NULL");
  }
}

void WorkThreadPool::Park(PoolThreadEnv* env, VantrelMessage* message) {
  // The host may still hold the record: it lives until the next clear.
  if (env->expire_queue->PutMessage(message) != 0) {
    KVR_LOG_OUT_OF_MEMORY();
    delete message;
  }
}

void WorkThreadPool::Release(PoolThreadEnv* env, VantrelMessage* message) {
  if (typeid(*message) == typeid(RoadMessage) &&
      static_cast<RoadMessage*>(message)->home()->Give(static_cast<size_t>(env->index), message)) {
    return;
  }
  delete message;
}

void WorkThreadPool::Close() {
  set_quit(true);
  threads_.StopAll();
  threads_.JoinStopped();
}

void WorkThreadPool::ClearExpireMessage() { clear_expire_.store(true, std::memory_order_release); }

void WorkThreadPool::set_init_count(int16_t count) {
  if (count >= 1 && count <= get_int_property_value(property::kThreadPoolMaxSize))
    init_count_ = count;
}

bool WorkThreadPool::AllQueueEmpty() const {
  for (const auto& queue : work_queues_) {
    if (queue->count() != 0) return false;
  }
  return true;
}

bool WorkThreadPool::AllExpireQueueEmpty() const {
  for (const auto& queue : expire_queues_) {
    if (queue->count() > kExpireLeftover) return false;
  }
  return true;
}

void WorkThreadPool::LogTraffic(PoolThreadEnv* env, uint32_t thread_id, int gap_ms) {
  ++env->processed;
  if (env->processed % kTrafficEvery != 0) return;
  const int64_t now = platform::monotonic_ms();
  if (now <= env->time_ms || now - env->time_ms < gap_ms) return;
  const uint64_t since = env->processed - env->last_processed;
  const double elapsed = static_cast<double>(now - env->time_ms);
  const double tps = (static_cast<double>(since) + 1e-8) / (elapsed + 1e-8) * 1000;
  debug_print("=== work pool thread[%d, %d] tps[%f] processed[%" PRId64 "] total[%" PRIu64
              "] queue size[%zu]....",
              env->index, static_cast<int>(thread_id), tps, static_cast<int64_t>(since),
              env->processed, env->work_queue->count());
  env->time_ms = now;
  env->last_processed = env->processed;
}

}  // namespace com::zarq::kvr::gateway
