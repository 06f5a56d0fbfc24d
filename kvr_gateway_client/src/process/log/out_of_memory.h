#ifndef KVR_PROCESS_LOG_OUT_OF_MEMORY_H
#define KVR_PROCESS_LOG_OUT_OF_MEMORY_H

#include "kvr_gateway/log.h"

// The error line of a failed allocation, naming the source file and line where it failed.
#define KVR_LOG_OUT_OF_MEMORY() \
  ::com::zarq::kvr::gateway::error_print("out of memory! %s[%d]", __FILE__, __LINE__)
// The same line as the heartbeat and a query result's copy write it.
#define KVR_LOG_OUT_OF_MEMORY_PARENS() \
  ::com::zarq::kvr::gateway::error_print("out of memory! %s(%d)", __FILE__, __LINE__)
// The same line as the worker pool writes it.
#define KVR_LOG_OUT_OF_MEMORY_SPACED() \
  ::com::zarq::kvr::gateway::error_print("out of memory! %s %d", __FILE__, __LINE__)

#endif
