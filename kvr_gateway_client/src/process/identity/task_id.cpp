/*
 * Builds task ids from the host name, the process id, the local time to the microsecond and a
 * caller's suffix, and logs each id that get_task_id makes at debug level.
 */
#include "process/identity/task_id.h"

#include <cstdio>

#include "kvr_gateway/log.h"
#include "kvr_gateway/string_helpers.h"
#include "platform/host.h"

namespace com::zarq::kvr::gateway {

namespace {

constexpr size_t kMaxHostNameLength = 127;

}  // namespace

std::string format_task_id(const std::string& host, int pid, const platform::LocalTime& time,
                           const std::string& suffix) {
  char stamp[64];
  // tm counts years from 1900 and months from 0, hence the +1900 and +1; tm_mon 0 prints as 01 and
  // 42 microseconds as 000042.
  std::snprintf(stamp, sizeof(stamp), "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d.%06ld",
                time.calendar.tm_year + 1900, time.calendar.tm_mon + 1, time.calendar.tm_mday,
                time.calendar.tm_hour, time.calendar.tm_min, time.calendar.tm_sec,
                time.microseconds);
  return host + "_" + std::to_string(pid) + "_" + stamp + "_" + suffix;
}

std::string get_task_id(const std::string& suffix) {
  // The host name is cut to 127 characters, so only the suffix can make the id longer.
  const std::string id = format_task_id(platform::host_name().substr(0, kMaxHostNameLength),
                                        platform::process_id(), platform::local_time_now(), suffix);
  debug_print("taskid=%s", id.c_str());
  return id;
}

}  // namespace com::zarq::kvr::gateway
