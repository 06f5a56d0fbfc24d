#ifndef KVR_SESSION_LOGIN_AS_H
#define KVR_SESSION_LOGIN_AS_H

#include <algorithm>
#include <string>
#include <vector>

namespace com::zarq::kvr::gateway::detail {

// Whom a data login logged the session in as: the account and its password or token as the login
// was given them, and the discovery server ("ip:port") whose answer it followed (empty: straight
// to the session's data servers). A relogin's token attempt logs in again as the session ran.
struct LoginAs {
  std::string user;
  std::string secret;
  bool is_token = false;
  std::string discovery;
};

// "ip:port", as LoginAs names a discovery server.
inline std::string server_name(const std::string& ip, int port) {
  return ip + ":" + std::to_string(port);
}

// What a host's login asks for: its account, and the discovery servers it names (the main one
// and its backups; none for a login straight to the data servers).
struct LoginAsk {
  std::string user;
  std::string secret;
  bool is_token = false;
  std::vector<std::string> discovery;

  // Whether a session logged in as `as` is logged in as this login asked, whoever got it there.
  bool MetBy(const LoginAs& as) const {
    if (as.user != user || as.secret != secret || as.is_token != is_token) return false;
    if (discovery.empty()) return as.discovery.empty();
    return std::find(discovery.begin(), discovery.end(), as.discovery) != discovery.end();
  }
};

// A discovery server's answer: the data servers to log in to, and the token for them. The
// session keeps it only once a data login through it succeeded, so that a failed login leaves
// a running session's way back as it was.
struct Discovered {
  std::vector<std::string> ips;
  std::vector<int> ports;
  std::string token;
};

// A data login beyond its user and secret: the discovery answer it follows (null: the session's
// data servers), and whom it logs the session in as (null: as the session ran, which a relogin's
// token attempt restores).
struct DataLoginPlan {
  const LoginAs* as = nullptr;
  const Discovered* discovered = nullptr;
};

}  // namespace com::zarq::kvr::gateway::detail

#endif
