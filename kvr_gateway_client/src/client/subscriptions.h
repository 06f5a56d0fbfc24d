#ifndef KVR_CLIENT_SUBSCRIPTIONS_H
#define KVR_CLIENT_SUBSCRIPTIONS_H

#include <cstdint>

namespace com::zarq::kvr::gateway {

class VantrelMessage;

namespace detail {

class ClientCore;

// Sends a ready subscribe frame on link *link of the data connection (0: the open one) and waits
// for its answer; *link is set to the link it went on. The frame stays the caller's.
int subscribe_on(ClientCore& core, VantrelMessage* frame, uint64_t* link);

// The replay on link `link`: every saved frame it has not carried, in the order saved.
int replay_on(ClientCore& core, uint64_t link);

}  // namespace detail
}  // namespace com::zarq::kvr::gateway

#endif
