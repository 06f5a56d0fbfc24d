#ifndef KVR_PROCESS_ADDRESS_PORT_RANGE_H
#define KVR_PROCESS_ADDRESS_PORT_RANGE_H

namespace com::zarq::kvr::gateway {

// A TCP port has 16 bits: a larger number would connect somewhere else.
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

constexpr bool is_valid_port(long long port) { return port >= kLowestPort && port <= kHighestPort; }

}  // namespace com::zarq::kvr::gateway

#endif
