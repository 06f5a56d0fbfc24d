/*
 * Chooses the data servers a session connects to from a discovery reply, preferring those whose ip
 * equals a preset ip unless node_auto is on.
 */
#include "session/data_server_filter.h"

#include "kvr_gateway/log.h"

namespace com::zarq::kvr::gateway {

std::vector<ServerAddress> select_data_servers(
    const google::protobuf::RepeatedPtrField<vantrel::model::ServerInfo>& servers,
    const std::vector<std::string>& preset_ips, bool node_auto) {
  std::vector<ServerAddress> chosen;
  if (!node_auto) {
    for (const auto& preset : preset_ips) {
      bool matched = false;
      // No break: servers sharing an ip are all kept, and a preset listed twice adds its servers
      // twice.
      for (const auto& server : servers) {
        if (server.ip() == preset) {
          chosen.push_back({server.ip(), server.port()});
          matched = true;
        }
      }
      if (!matched) warning_print("ip: %s access denied", preset.c_str());
    }
    if (!chosen.empty()) {
      debug_print("match %d data server ip", static_cast<int>(chosen.size()));
      return chosen;
    }
    warning_print("all preset ips are access denied, set to normal ips");
  }
  for (const auto& server : servers) chosen.push_back({server.ip(), server.port()});
  return chosen;
}

}  // namespace com::zarq::kvr::gateway
