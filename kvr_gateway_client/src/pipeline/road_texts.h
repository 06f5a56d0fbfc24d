#ifndef KVR_PIPELINE_ROAD_TEXTS_H
#define KVR_PIPELINE_ROAD_TEXTS_H

namespace com::zarq::kvr::gateway {

// The error lines of what does not decode on the road, wherever on it that is found: a frame,
// and a stream's record list or one of its records.
constexpr char kUndecodableFrame[] = "invalid buf, parse to vantrel message failed!";
constexpr char kUndecodableStream[] = "decompressed push market data failed!";

}  // namespace com::zarq::kvr::gateway

#endif
