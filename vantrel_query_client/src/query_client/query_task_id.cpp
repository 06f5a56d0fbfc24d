/*
 * Builds and logs an id of the form user_type_stamp, with the stamp in local time to the
 * millisecond. Two calls for one user and type within one millisecond get the same id.
 */
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "vantrel_query/query_log.h"
#include "vantrel_query/query_utils.h"

namespace com::zarq::kvr::query {

std::string query_get_task_id(const std::string& user, int query_type) {
  const gateway::platform::LocalTime now = gateway::platform::local_time_now();
  const std::tm& t = now.calendar;
  char stamp[64];
  // Milliseconds in the six-digit field, as the service has always received them.
  std::snprintf(stamp, sizeof stamp, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d.%06ld", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, now.microseconds / 1000);
  // For user "u1", type 7 and 123456 microseconds this gives "u1_7_<yyyymmddhhmmss>.000123".
  std::string id = user;
  id += '_';
  id += std::to_string(query_type);
  id += '_';
  id += stamp;
  query_debug_print("taskid=%s", id.c_str());
  return id;
}

}  // namespace com::zarq::kvr::query
