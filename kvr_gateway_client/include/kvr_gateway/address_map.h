#ifndef KVR_GATEWAY_ADDRESS_MAP_H
#define KVR_GATEWAY_ADDRESS_MAP_H

#include <string>

#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

// Process-wide redirections for plain (non-TLS) server connections, best set before login.
// Addresses match byte for byte, ports as integers; a second entry for the same key replaces
// the first. Every change is logged. Safe to call from any thread.
KVR_EXPORT void add_ip_map(std::string from, std::string to);
KVR_EXPORT void delete_ip_map(std::string from);
KVR_EXPORT void add_port_map(int from, int to);
KVR_EXPORT void delete_port_map(int from);

// Makes every connection bind a local port, trying start, start + 1, ... up to but not
// including end. A start above the end is refused ("Unacceptable port range"), which switches
// binding off and keeps the stored ports. close_bind_port switches binding off and keeps them.
KVR_EXPORT void open_bind_port(unsigned int start, unsigned int end);
KVR_EXPORT void close_bind_port();
KVR_EXPORT bool is_bind_port();
KVR_EXPORT unsigned int get_start_port();
KVR_EXPORT unsigned int get_end_port();

}  // namespace com::zarq::kvr::gateway

#endif
