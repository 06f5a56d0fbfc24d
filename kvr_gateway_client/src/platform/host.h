#ifndef KVR_PLATFORM_HOST_H
#define KVR_PLATFORM_HOST_H

#include <string>

namespace com::zarq::kvr::gateway::platform {

// The host's name (gethostname, else the node name from uname); empty when neither answers.
std::string host_name();

int process_id();

// The kernel's id of the calling thread, as log lines show it.
long thread_id();

}  // namespace com::zarq::kvr::gateway::platform

#endif
