#ifndef KVR_PROCESS_ADDRESS_ADDRESS_MAP_H
#define KVR_PROCESS_ADDRESS_ADDRESS_MAP_H

#include <string>

#include "kvr_gateway/address_map.h"

namespace com::zarq::kvr::gateway {

// Lookups for the connection. Each returns whether `from` has an entry and, if so, its target
// as stored (the connection decides which targets it uses).
bool find_ip_map(const std::string& from, std::string& to);
bool find_port_map(int from, int& to);

// The local port range as one consistent snapshot, even while another thread changes it.
struct LocalPortRange {
  bool on;
  unsigned int start;
  unsigned int end;  // not included
};
LocalPortRange local_port_range();

}  // namespace com::zarq::kvr::gateway

#endif
