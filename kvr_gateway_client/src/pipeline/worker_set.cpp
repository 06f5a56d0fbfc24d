#include "pipeline/worker_set.h"

#include <cassert>
#include <cinttypes>
#include <string>
#include <typeinfo>

#include "MessageBody.pb.h"
#include "kvr_gateway/detail/record_run_hook.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "pipeline/idle_pause.h"
#include "pipeline/pipeline_stage.h"
#include "pipeline/queue_drain.h"
#include "pipeline/raw_record.h"
#include "pipeline/record_decoder.h"
#include "pipeline/road_message.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/thread_manager.h"
#include "process/lifetime/wait_rule.h"
#include "process/log/out_of_memory.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;

namespace {

// Parked messages a queue may keep while a clear is still considered done.
constexpr size_t kExpireLeftover = 10;
constexpr int kExpireTakeTimeoutMs = 1000;
constexpr uint64_t kTrafficEvery = 1000;

}  // namespace

WorkerSet::WorkerSet(MessageHandle* handle, int16_t count, std::atomic<bool>& clear_expire)
    : clear_expire_(clear_expire) {
  const int64_t now = platform::monotonic_ms();
  for (int16_t i = 0; i < count; ++i) {
    work_queues_.push_back(std::make_unique<MessageQueue>());
    expire_queues_.push_back(std::make_unique<MessageQueue>());
    work_queues_.back()->set_name("work thread[" + std::to_string(i) + "]");
    expire_queues_.back()->set_name("work thread expire[" + std::to_string(i) + "]");
    envs_.push_back(std::unique_ptr<PoolThreadEnv>(new PoolThreadEnv{
        i, this, work_queues_.back().get(), expire_queues_.back().get(), handle, now, 0, 0}));
  }
}

WorkerSet::~WorkerSet() {
  for (auto& queue : work_queues_) delete_queued_messages(*queue);
  for (auto& queue : expire_queues_) delete_queued_messages(*queue);
}

int WorkerSet::Spawn() {
  for (auto& env : envs_) {
    ACE_thread_t id{};
    const int ret = platform::start_thread(&WorkerSet::WorkFunc, env.get(), &id);
    if (ret < 0) {
      error_print("start [%d] thread failed! ret=%d\n", env->index, ret);
      return ERR_START_HANDLE_THREAD;
    }
    threads_.push_back(id);
  }
  debug_print("=== threadPool starts successfully! count=%d", static_cast<int>(envs_.size()));
  return KVR_SUCCESS;
}

void WorkerSet::Stop() {
  stop_.store(true, std::memory_order_release);
  // An empty element wakes a worker that sleeps on its queue.
  for (auto& queue : work_queues_) {
    VantrelMessage* wake = nullptr;
    queue->PutMessage(wake);
  }
}

void WorkerSet::Join() {
  // A worker may be inside a callback waiting for anything the host likes.
  assert(may_wait_for(Waitee::kCallbackThread));
  for (const ACE_thread_t id : threads_) platform::join_thread(id);
  threads_.clear();
}

bool WorkerSet::AllQueueEmpty() const {
  for (const auto& queue : work_queues_) {
    if (queue->count() != 0) return false;
  }
  return true;
}

bool WorkerSet::AllExpireQueueEmpty() const {
  for (const auto& queue : expire_queues_) {
    if (queue->count() > kExpireLeftover) return false;
  }
  return true;
}

void* WorkerSet::WorkFunc(void* arg) {
  set_thread_kind(ThreadKind::kCallbacks);
  auto* env = static_cast<PoolThreadEnv*>(arg);
  const int thread_id = static_cast<int>(platform::thread_id());
  debug_print("=== work pool thread[%d, %d] start....\n", env->index, thread_id);
  env->set->Run(env);
  return nullptr;
}

void WorkerSet::Run(PoolThreadEnv* env) {
  const uint32_t thread_id = static_cast<uint32_t>(platform::thread_id());
  const int gap = traffic_gap_ms();
  IdlePause pause = IdlePause::WhileSleepTimeSet();
  MessageQueue& work = *env->work_queue;
  MessageQueue& expire = *env->expire_queue;
  RecordDecoder records;
  // Where each run starts and ends. A client's workers call its relay (CallbackRelay), which
  // holds the run's handler from OnRunBegin to OnRunEnd and tells a handler that hears runs.
  RecordRunHook* const runs = dynamic_cast<RecordRunHook*>(env->handle);
  bool in_run = false;
  const auto end_run = [&] {
    if (!in_run) return;
    in_run = false;
    runs->OnRunEnd();
  };
  while (!stop_.load(std::memory_order_acquire)) {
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
    if (message == nullptr) continue;  // Stop's wake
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

void WorkerSet::DeliverRecord(PoolThreadEnv* env, RawRecord* record, RecordDecoder& records,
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

void WorkerSet::Handle(PoolThreadEnv* env, const model::MessageHeader* header,
                       const model::MessageBody* body) {
  if (env->handle != nullptr) {
    env->handle->ProcessMessage(header, body);
  } else {
    error_print("handle is NULL");
  }
}

void WorkerSet::Park(PoolThreadEnv* env, VantrelMessage* message) {
  // The host may still hold the record: it lives until the next clear.
  if (env->expire_queue->PutMessage(message) != 0) {
    KVR_LOG_OUT_OF_MEMORY();
    delete message;
  }
}

void WorkerSet::Release(PoolThreadEnv* env, VantrelMessage* message) {
  if (typeid(*message) == typeid(RoadMessage) &&
      static_cast<RoadMessage*>(message)->home()->Give(static_cast<size_t>(env->index), message)) {
    return;
  }
  delete message;
}

void WorkerSet::LogTraffic(PoolThreadEnv* env, uint32_t thread_id, int gap_ms) {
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
