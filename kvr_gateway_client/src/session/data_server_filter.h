#ifndef KVR_SESSION_DATA_SERVER_FILTER_H
#define KVR_SESSION_DATA_SERVER_FILTER_H

#include <string>
#include <vector>

#include "ServiceDiscovery.pb.h"

namespace com::zarq::kvr::gateway {

struct ServerAddress {
  std::string ip;
  int port;
};

// The data servers a session takes from a discovery reply. With node_auto on: every server, in
// reply order. Off: for each preset ip in turn (the discovery servers, main first), every
// server whose ip equals it byte for byte; when none matches, every server after all. Logs a
// line per preset ip that matches nothing and one for the outcome.
std::vector<ServerAddress> select_data_servers(
    const google::protobuf::RepeatedPtrField<vantrel::model::ServerInfo>& servers,
    const std::vector<std::string>& preset_ips, bool node_auto);

}  // namespace com::zarq::kvr::gateway

#endif
