#ifndef KVR_SESSION_TRAFFIC_REPORT_H
#define KVR_SESSION_TRAFFIC_REPORT_H

#include <cstdint>
#include <functional>
#include <string>

class ACE_Time_Value;

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

// The receive threads' diagnostics, kept for the whole process. Counting a frame costs two
// atomic additions; a lock is taken only when a report is due, at most once per gap.

// Counts one received frame of `size` bytes; once at least `gap_ms` have passed since the last
// report (the first call only starts the clock), logs the rate since then and the totals.
// `queue_size` tells what waits for the dispatch stage; it is asked only for a report, since
// the queue's count lives on lines the pipeline's threads keep writing.
void log_traffic(const ACE_Time_Value& now, int size, int gap_ms,
                 const std::function<uint64_t()>& queue_size);

// Once per gap at most: logs the silence since `last_receive` when it lasts at least a gap.
void check_no_data(const ACE_Time_Value& now, const ACE_Time_Value& last_receive, int gap_ms);

// A time with its date and microseconds, as the session's log lines show it.
std::string format_time(const ACE_Time_Value& time);

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
