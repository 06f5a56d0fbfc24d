#ifndef KVR_SESSION_MESSAGE_CLASS_H
#define KVR_SESSION_MESSAGE_CLASS_H

namespace com::zarq::kvr::gateway {

// messageClassification of the frames the client sends.
constexpr int SESSION_MESSAGE_CLASS = 1001;    // login and heartbeat requests
constexpr int SUBSCRIBE_MESSAGE_CLASS = 2001;  // subscribe requests
constexpr int PLAYBACK_MESSAGE_CLASS = 2002;   // playback requests
constexpr int QUERY_MESSAGE_CLASS = 2003;      // market-data query requests

}  // namespace com::zarq::kvr::gateway

#endif
