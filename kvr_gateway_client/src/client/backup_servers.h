#ifndef KVR_CLIENT_BACKUP_SERVERS_H
#define KVR_CLIENT_BACKUP_SERVERS_H

#include <string>
#include <vector>

namespace com::zarq::kvr::gateway {

// Backup discovery servers given as "ip:port" texts. An entry without ':' or whose port text
// does not start with a number that fits an int is logged and skipped; what follows the
// number is ignored, and the port's range is not tested here.
void parse_backup_servers(const std::vector<std::string>& entries, std::vector<std::string>* ips,
                          std::vector<int>* ports);

}  // namespace com::zarq::kvr::gateway

#endif
