#ifndef KVR_PLATFORM_FORK_COUNT_H
#define KVR_PLATFORM_FORK_COUNT_H

#include <cstdint>

namespace com::zarq::kvr::gateway::platform {

// The forks between the library's load and this process: 0 in the process that loaded it, one
// more in each child of a fork since (whatever the library's state). Watched from the load on,
// so that every fork is seen.
//
// Threads: any thread reads it.
uint64_t forks_since_load();

}  // namespace com::zarq::kvr::gateway::platform

#endif
