#ifndef KVR_TEST_GATEWAY_SERVER_PORTS_H
#define KVR_TEST_GATEWAY_SERVER_PORTS_H

#include <string>

namespace kvr_test_gateway {

// The port of every server of this gateway by name, so a discovery reply can name the data
// servers that run beside it. Filled before any server starts accepting.
void register_server_port(const std::string& name, int port);
// 0 for a name no server has.
int server_port(const std::string& name);

}  // namespace kvr_test_gateway

#endif
