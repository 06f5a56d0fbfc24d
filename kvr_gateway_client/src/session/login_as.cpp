/*
 * Builds the keys that logins compare servers by, and decides whether a session's recorded login
 * meets what a host's login asks. server_key turns an ip and port into "address:port", server_keys
 * does so pair by pair over a list, and MetBy compares account, registered discovery keys, and
 * either the straight data servers or the discovery server followed.
 */
#include "session/login_as.h"

#include <ace/INET_Addr.h>

#include <algorithm>

#include "process/address/port_range.h"

namespace com::zarq::kvr::gateway::detail {

std::string server_key(const std::string& ip, int port) {
  ACE_INET_Addr address;
  char text[INET6_ADDRSTRLEN] = {};
  // As ConnectionWrapper resolves the name it connects to.
  const bool resolved = !ip.empty() && is_valid_port(port) &&
                        address.set(static_cast<u_short>(port), ip.c_str(), 1, AF_INET) == 0 &&
                        address.get_host_addr(text, sizeof text) != nullptr;
  // An empty ip, a port that is_valid_port rejects, or a name that does not resolve keeps the ip
  // as given; for example, an empty ip with port 80 gives ":80".
  return (resolved ? std::string(text) : ip) + ":" + std::to_string(port);
}

std::vector<std::string> server_keys(const ServerList& servers) {
  std::vector<std::string> keys;
  // When ips and ports differ in length, the entries beyond the shorter list get no key.
  for (size_t i = 0; i < servers.ips.size() && i < servers.ports.size(); ++i) {
    keys.push_back(server_key(servers.ips[i], servers.ports[i]));
  }
  return keys;
}

bool LoginAsk::MetBy(const LoginAs& as, const ServerList& straight) const {
  if (as.user != user || as.secret != secret || as.is_token != is_token) return false;
  if (as.discovery_keys != register_keys) return false;
  if (discovery.empty()) return as.discovery.empty() && as.data == straight;
  // A discovery login is met when the session followed the answer of any one of the servers it
  // names.
  return std::find(discovery.begin(), discovery.end(), as.discovery) != discovery.end();
}

}  // namespace com::zarq::kvr::gateway::detail
