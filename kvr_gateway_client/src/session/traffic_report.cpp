/*
 * Gathers the receive threads' frame and byte counts into process-wide totals and logs a rate
 * report, or a notice of silence, at most once per gap. Each thread batches counts in its own
 * TrafficTally and adds them to the atomics every kAddEvery frames, on the first call and before a
 * report. A report is written under a try-lock, so one thread writes it and the others return at
 * once. Both clocks start at 0, and the first call to each function only stamps its time.
 */
#include "session/traffic_report.h"

#include <ace/ACE.h>
#include <ace/Time_Value.h>

#include <atomic>
#include <cinttypes>
#include <mutex>

#include "kvr_gateway/log.h"
#include "platform/mutex.h"

namespace com::zarq::kvr::gateway {

namespace {

// For example, 3 s and 250 us give 3000250.
int64_t micros(const ACE_Time_Value& time) {
  return static_cast<int64_t>(time.sec()) * 1000000 + time.usec();
}

// Each report line is introduced by a line break, seven blanks and six tabs.
#define KVR_TRAFFIC_LINE "\n       \t\t\t\t\t\t"

std::atomic<uint64_t> g_frames{0};
std::atomic<uint64_t> g_bytes{0};
std::atomic<int64_t> g_last_report_us{0};  // 0 until the first frame
platform::Mutex g_report_mutex;            // the one thread writing a report
uint64_t g_frames_at_report = 0;
uint64_t g_bytes_at_report = 0;

std::atomic<int64_t> g_last_check_us{0};  // 0 until the first check

// Frames a receive thread counts on its own before it adds them to the totals.
constexpr uint64_t kAddEvery = 256;

// Adds, then zeroes, the thread's tally; an empty tally leaves the totals alone.
void add_to_totals(TrafficTally& tally) {
  if (tally.frames == 0) return;
  g_frames.fetch_add(tally.frames, std::memory_order_relaxed);
  g_bytes.fetch_add(tally.bytes, std::memory_order_relaxed);
  tally = TrafficTally();
}

}  // namespace

std::string format_time(const ACE_Time_Value& time) {
  char text[64] = {};
  if (ACE::timestamp(time, text, sizeof text) == nullptr) return std::string();
  return text;
}

void log_traffic(const ACE_Time_Value& now, int size, int gap_ms, TrafficTally& tally,
                 const std::function<uint64_t()>& queue_size) {
  ++tally.frames;
  tally.bytes += static_cast<uint64_t>(size > 0 ? size : 0);
  if (tally.frames >= kAddEvery) add_to_totals(tally);
  const int64_t now_us = micros(now);
  int64_t last_us = g_last_report_us.load(std::memory_order_acquire);
  if (last_us == 0) {
    add_to_totals(tally);
    // If another thread started the clock first, the exchange fails and its time stays.
    g_last_report_us.compare_exchange_strong(last_us, now_us);
    return;
  }
  // A gap of zero or below counts as 1 ms.
  const int64_t gap = gap_ms > 0 ? gap_ms : 1;
  // Checked before locking so most frames take no lock; a clock that has not moved forward also
  // skips.
  if (now_us <= last_us || (now_us - last_us) / 1000 < gap) return;

  add_to_totals(tally);
  std::unique_lock<platform::Mutex> lock(g_report_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  // Read again under the lock: another thread may have reported between the first check and the
  // lock.
  last_us = g_last_report_us.load(std::memory_order_acquire);
  if (now_us <= last_us || (now_us - last_us) / 1000 < gap) return;
  const uint64_t frames = g_frames.load(std::memory_order_relaxed);
  const uint64_t bytes = g_bytes.load(std::memory_order_relaxed);
  // At least gap, so never zero, which the KB/s division needs: 2048000 new bytes over 1000 ms
  // give 2048 bytes/ms, times 0.9765625 is 2000 KB/s.
  const int64_t elapsed_ms = (now_us - last_us) / 1000;
  const uint64_t new_frames = frames - g_frames_at_report;
  const uint64_t new_bytes = bytes - g_bytes_at_report;
  debug_print(
      KVR_TRAFFIC_LINE
      "=============== traffic log ===============" KVR_TRAFFIC_LINE
      "= data       : %f (KB/s) " KVR_TRAFFIC_LINE "= tps        : %f " KVR_TRAFFIC_LINE
      "= size/total : %" PRIu64 "/%" PRIu64 " (KB) " KVR_TRAFFIC_LINE "= time cost  : %" PRId64
      " (ms) " KVR_TRAFFIC_LINE "= no/total   : %" PRIu64 "/%" PRIu64 " " KVR_TRAFFIC_LINE
      "= queue size : %zu " KVR_TRAFFIC_LINE "=============== traffic log ===============",
      static_cast<double>(new_bytes / static_cast<uint64_t>(elapsed_ms)) * 0.9765625,
      (static_cast<double>(new_frames) + 1e-8) / (static_cast<double>(elapsed_ms) + 1e-8) * 1000,
      new_bytes / 1000, bytes / 1000, elapsed_ms, new_frames, frames,
      static_cast<size_t>(queue_size()));
  // Baselines for the next report; the time is stored last, with release.
  g_frames_at_report = frames;
  g_bytes_at_report = bytes;
  g_last_report_us.store(now_us, std::memory_order_release);
}

void check_no_data(const ACE_Time_Value& now, const ACE_Time_Value& last_receive, int gap_ms) {
  const int64_t now_us = micros(now);
  int64_t last_check = g_last_check_us.load(std::memory_order_acquire);
  if (last_check == 0) {
    g_last_check_us.compare_exchange_strong(last_check, now_us);
    return;
  }
  // With gap_ms 5000, checks run at most every 5 s and log only a silence of 5 s or more.
  const int64_t gap_us = static_cast<int64_t>(gap_ms) * 1000;
  if (now_us <= last_check || now_us - last_check < gap_us) return;
  // Several sessions may check at once: only the one that moves the time reports.
  if (!g_last_check_us.compare_exchange_strong(last_check, now_us)) return;
  const int64_t receive_us = micros(last_receive);
  if (now_us > receive_us && now_us - receive_us >= gap_us) {
    debug_print("did not receive data for last %" PRId64 "(ms) from last heartbeat(%s) ...",
                (now_us - receive_us) / 1000, format_time(last_receive).c_str());
  }
}

}  // namespace com::zarq::kvr::gateway
