#ifndef KVR_TESTS_SUPPORT_ROAD_PROBE_H
#define KVR_TESTS_SUPPORT_ROAD_PROBE_H

#include <cstddef>

#include "pipeline/message_pipeline.h"

namespace com::zarq::kvr::gateway {

// What the tests read of a pipeline that the library itself has no call for.
struct RoadProbe {
  // Bytes the road holds for the pushed records it carries, and for the next ones.
  static size_t record_bytes(const MessagePipeline& road) {
    return road.record_chunks_.mapped_bytes();
  }
};

}  // namespace com::zarq::kvr::gateway

#endif
