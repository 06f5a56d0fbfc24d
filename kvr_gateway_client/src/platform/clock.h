#ifndef KVR_PLATFORM_CLOCK_H
#define KVR_PLATFORM_CLOCK_H

#include <cstdint>
#include <ctime>

namespace com::zarq::kvr::gateway::platform {

// Milliseconds since the Unix epoch, from the wall clock.
int64_t wall_clock_ms();

// Milliseconds from the monotonic clock, for measuring gaps: it never steps back.
int64_t monotonic_ms();

// The wall clock in milliseconds, made strictly increasing across the whole process: a caller
// that would get the same value as (or an earlier value than) the previous one gets the
// previous value plus one. Request frames use it as their message id, sending time and
// interaction id, so that a response always pairs with exactly one request. Thread-safe.
int64_t unique_stamp_ms();

// The local calendar time with its microseconds.
struct LocalTime {
  std::tm calendar;  // tm_year counts from 1900, tm_mon from 0
  long microseconds;
};
// In the child of a fork it is computed from the offset from UTC that this process's last local
// time had (or the offset at load), without the C library's time-zone functions: every one of
// them takes a lock that a thread of the parent may have held at the fork. A child that lives
// across a change of the offset (summer time) keeps the one it found.
LocalTime local_time_now();

// The calendar of `seconds` since the epoch in a zone `utc_offset` seconds east of UTC, computed
// without the C library (tm_isdst -1: not known).
std::tm calendar_at(int64_t seconds, long utc_offset);

// Pauses the calling thread; 0 or less only yields the processor.
void sleep_ms(int64_t milliseconds);

}  // namespace com::zarq::kvr::gateway::platform

#endif
