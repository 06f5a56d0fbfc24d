/*
 * Splits each "ip:port" text at its first colon and appends the address and port to the two output
 * vectors, logging and skipping any entry that cannot be parsed.
 */
#include "client/backup_servers.h"

#include <stdexcept>

#include "kvr_gateway/log.h"

namespace com::zarq::kvr::gateway {

void parse_backup_servers(const std::vector<std::string>& entries, std::vector<std::string>* ips,
                          std::vector<int>* ports) {
  for (const std::string& entry : entries) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) {
      error_print("parse %s failed", entry.c_str());
      continue;
    }
    int port = 0;
    try {
      port = std::stoi(entry.substr(colon + 1));
    } catch (const std::invalid_argument&) {
      error_print("parse %s failed %s", entry.c_str(), "invalid stoi argument");
      continue;
    } catch (const std::out_of_range&) {
      error_print("parse %s failed %s", entry.c_str(), "stoi argument out of range");
      continue;
    }
    // Both values are pushed only after parsing succeeds, so ips and ports grow together and stay
    // matched by index.
    ips->push_back(entry.substr(0, colon));
    ports->push_back(port);
  }
}

}  // namespace com::zarq::kvr::gateway
