/*
 * Runs one thread per stage that drains the stage's message queue. Start launches the derived
 * stage's thread function with env_, which enters RunThread and then Run, and Close raises quit_,
 * joins that thread and empties the queue. Run takes messages in a loop, falls back to the stage's
 * IdlePause when the queue is empty, and calls the derived hooks HandleMessage, Flush, Idle and
 * Closed at fixed points. Producers reach the queue only through SaveMessage and SaveMessages,
 * which delete what the queue refuses. LogTraffic adds counts in batches to the StageTraffic
 * shared by stages of one kind and limits how often its report line is printed.
 */
#include "pipeline/pipeline_stage.h"

#include <cassert>
#include <cinttypes>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "pipeline/queue_drain.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/thread_manager.h"
#include "process/lifetime/wait_rule.h"
#include "process/log/out_of_memory.h"
#include "process/properties/property_names.h"

namespace com::zarq::kvr::gateway {

namespace {

// A busy stage hands on what it holds back at least this often.
constexpr int kFlushEvery = 64;

}  // namespace

PipelineStage::PipelineStage(const char* name, const char* traffic_name, uint64_t traffic_every,
                             StageTraffic& traffic, ACE_THR_FUNC work_func)
    : name_(name),
      traffic_name_(traffic_name),
      traffic_every_(traffic_every),
      traffic_(traffic),
      work_func_(work_func) {}

PipelineStage::~PipelineStage() {
  Close();
  // Messages still waiting would otherwise be lost with the queue.
  delete_queued_messages(queue_);
}

int PipelineStage::Start() {
  // Cleared before the thread starts, so a stage that was closed before runs again instead of
  // quitting at once.
  quit_.store(false, std::memory_order_release);
  ACE_thread_t id{};
  const int ret = platform::start_thread(work_func_, &env_, &id);
  if (ret < 0) {
    error_print("start %s [%d] thread failed! ret=%d\n", name_, 0, ret);
    return ERR_START_HANDLE_THREAD;
  }
  // Stored only after a successful start, so is_start() and Close still see the empty id when the
  // thread never ran.
  thread_.store(id, std::memory_order_release);
  debug_print("=== %s pool starts successfully!", name_);
  return KVR_SUCCESS;
}

void PipelineStage::Close() {
  const ACE_thread_t id = thread_.load(std::memory_order_acquire);
  // With no thread running, a Close after a failed Start or a second Close does nothing.
  if (id == ACE_thread_t{}) return;
  // Run reads quit_ at the top of each turn of its loop, so the thread finishes the message in
  // hand before it stops.
  quit_.store(true, std::memory_order_release);
  assert(may_wait_for(Waitee::kQuietThread));
  platform::join_thread(id);
  thread_.store(ACE_thread_t{}, std::memory_order_release);
  // What waited belongs to the session that ended: the next one starts afresh.
  delete_queued_messages(queue_);
  queue_.FreeSpareBlocks();
  Closed();
}

int PipelineStage::SaveMessage(VantrelMessage* message) {
  if (queue_.PutMessage(message) != 0) {
    KVR_LOG_OUT_OF_MEMORY();
    delete message;
  }
  return 0;
}

void PipelineStage::SaveMessages(VantrelMessage* const* messages, size_t n) {
  for (size_t i = queue_.PutMessages(messages, n); i < n; ++i) {
    KVR_LOG_OUT_OF_MEMORY();
    delete messages[i];
  }
}

void* PipelineStage::RunThread(void* arg, const char* name) {
  set_thread_kind(ThreadKind::kQuiet);
  const int thread_id = static_cast<int>(platform::thread_id());
  debug_print("=== %s pool thread[%d] start....\n", name, thread_id);
  auto* env = static_cast<StageThreadEnv*>(arg);
  if (env == nullptr || env->pool == nullptr) {
    error_print("invalid %s pool ... thread[%d] quit....\n", name, thread_id);
    return nullptr;
  }
  env->pool->Run(env->index, thread_id);
  return nullptr;
}

void PipelineStage::Run(int32_t index, int thread_id) {
  // Both the gap and the pause are read once for each run of the thread.
  const int gap = traffic_gap_ms();
  IdlePause pause = Pause();
  int unflushed = 0;
  while (!quit_.load(std::memory_order_acquire)) {
    VantrelMessage* message = nullptr;
    if (!queue_.TryGetMessage(message)) {
      // The queue is empty, so held-back work is handed on before the pause rather than waiting
      // through it; the pause may then wait for a message and hand it over directly.
      Flush();
      unflushed = 0;
      if (!pause.Take(queue_, message)) {
        Idle();
        continue;
      }
    }
    HandleMessage(message);
    if (is_trace()) LogTraffic(gap);
    // With kFlushEvery at 64, a stage whose queue never runs dry still flushes after its 64th,
    // 128th and later messages.
    if (++unflushed == kFlushEvery) {
      Flush();
      unflushed = 0;
    }
  }
  // A last flush hands on held-back work before the thread ends.
  Flush();
  debug_print("%s pool thread[%d, %d] quit....\n", name_, index, thread_id);
}

void PipelineStage::LogTraffic(int gap_ms) {
  // The post-increment is true for the first message of each batch of traffic_every_, but the
  // clock is set only while last_report_ms is still -1.
  if (traffic_unadded_++ == 0) {
    // The first message counted in the process starts the clock of the reports.
    int64_t unset = -1;
    if (traffic_.last_report_ms.load(std::memory_order_relaxed) < 0) {
      // The exchange from -1 lets only one of several racing stages of the kind set the start
      // time.
      traffic_.last_report_ms.compare_exchange_strong(unset, platform::monotonic_ms());
    }
  }
  if (traffic_unadded_ < traffic_every_) return;
  traffic_unadded_ = 0;
  // The shared count grows by a whole batch: with traffic_every_ at 1000, the 1000th message here
  // adds 1000, and `messages` is the total after that add.
  const uint64_t messages =
      traffic_.messages.fetch_add(traffic_every_, std::memory_order_relaxed) + traffic_every_;
  int64_t last = traffic_.last_report_ms.load(std::memory_order_relaxed);
  const int64_t now = platform::monotonic_ms();
  // A report is printed only once gap_ms has passed and this thread wins the exchange; a stage
  // that loses because another stage of the kind reported meanwhile stays silent.
  if (now > last && now - last >= gap_ms &&
      traffic_.last_report_ms.compare_exchange_strong(last, now)) {
    debug_print("=== %s [%" PRIu64 "] messages, current[%zu]!!!\n", traffic_name_, messages,
                queue_.count());
  }
}

}  // namespace com::zarq::kvr::gateway
