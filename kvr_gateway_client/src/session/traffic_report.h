#ifndef KVR_SESSION_TRAFFIC_REPORT_H
#define KVR_SESSION_TRAFFIC_REPORT_H

#include <cstdint>
#include <functional>
#include <string>

class ACE_Time_Value;

namespace com::zarq::kvr::gateway {

// The receive threads' diagnostics, kept for the whole process. A receive thread counts its
// frames on its own and adds them to the totals every few hundred frames and before a report;
// a lock is taken only when a report is due, at most once per gap.

// What one receive thread counted and has not added to the totals yet.
struct TrafficTally {
  uint64_t frames = 0;
  uint64_t bytes = 0;
};

// Counts one received frame of `size` bytes; once at least `gap_ms` have passed since the last
// report (the first call only starts the clock), logs the rate since then and the totals.
// `queue_size` tells what waits for the dispatch stage; it is asked only for a report, since
// the queue's count lives on lines the pipeline's threads keep writing.
void log_traffic(const ACE_Time_Value& now, int size, int gap_ms, TrafficTally& tally,
                 const std::function<uint64_t()>& queue_size);

// Once per gap at most: logs the silence since `last_receive` when it lasts at least a gap.
void check_no_data(const ACE_Time_Value& now, const ACE_Time_Value& last_receive, int gap_ms);

// A time with its date and microseconds, as the session's log lines show it.
std::string format_time(const ACE_Time_Value& time);

}  // namespace com::zarq::kvr::gateway

#endif
