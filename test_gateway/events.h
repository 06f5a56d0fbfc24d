#ifndef KVR_TEST_GATEWAY_EVENTS_H
#define KVR_TEST_GATEWAY_EVENTS_H

#include <string>

namespace kvr_test_gateway {

// One line per event on standard output ("port d1 40123", "accept d1 127.0.0.1 50002", ...),
// written whole even when several connections report at once. Tests read these lines.
void emit_event(const std::string& line);

}  // namespace kvr_test_gateway

#endif
