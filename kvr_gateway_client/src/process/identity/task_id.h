#ifndef KVR_PROCESS_IDENTITY_TASK_ID_H
#define KVR_PROCESS_IDENTITY_TASK_ID_H

#include <string>

#include "platform/clock.h"

namespace com::zarq::kvr::gateway {

// The task id text of get_task_id from its parts: host, "_", pid, "_",
// YYYYMMDDhhmmss.uuuuuu, "_", suffix.
std::string format_task_id(const std::string& host, int pid, const platform::LocalTime& time,
                           const std::string& suffix);

}  // namespace com::zarq::kvr::gateway

#endif
