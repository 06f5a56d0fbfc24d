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
LocalTime local_time_now();

// Pauses the calling thread; 0 or less only yields the processor.
void sleep_ms(int64_t milliseconds);

}  // namespace com::zarq::kvr::gateway::platform

#endif
