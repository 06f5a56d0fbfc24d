#ifndef KVR_SESSION_LOGIN_AS_H
#define KVR_SESSION_LOGIN_AS_H

#include <memory>
#include <string>
#include <vector>

namespace com::zarq::kvr::gateway {

class TlsTrust;

namespace detail {

// Servers in the order they are tried: ips[i] at ports[i].
struct ServerList {
  std::vector<std::string> ips;
  std::vector<int> ports;

  // The same servers as given, in the same order.
  bool operator==(const ServerList& other) const {
    return ips == other.ips && ports == other.ports;
  }
};

// A server as logins compare it: the address its name resolves to, as a connection resolves it,
// and its port ("localhost" and "127.0.0.1" are one server); a name that does not resolve stands
// for itself. Resolved once, when a login is made or recorded, never under a lock.
std::string server_key(const std::string& ip, int port);
// The key of each server of `servers`, in their order.
std::vector<std::string> server_keys(const ServerList& servers);

// Whom the session is logged in as: the session's one record of it. Every data login that
// succeeded writes it whole, from what that login sent and used, a host's and the relogin's alike,
// as its link opens once its replay is done (LoginRun::Open); a failed login writes none of it,
// also one whose link was lost before it opened. The relogin logs in from it alone (its token
// attempts as `user` with `token` to `data`, its discovery attempts through `discovery_list`), and
// a host's login reads from it whether the session is logged in as it asks (LoginAsk).
struct LoginAs {
  std::string user;
  std::string secret;  // the password or token as the login was given it
  bool is_token = false;
  std::string token;  // the token its data login sent; empty after a password login
  ServerList data;    // the data servers it went to: its own list, or the discovery answer's
  // The discovery server whose answer it followed (server_key; empty: straight to `data`), and
  // the discovery servers that login registered for the relogin (main first, then backups).
  std::string discovery;
  ServerList discovery_list;
  std::vector<std::string> discovery_keys;  // server_key of each of discovery_list
};

// What a host's login asks for: its account, and the discovery servers it names (server_key; the
// main one and its backups, none for a login straight to the data servers).
struct LoginAsk {
  std::string user;
  std::string secret;
  bool is_token = false;
  std::vector<std::string> discovery;
  // The discovery servers its success registers for the relogin: the main one and its backups, or
  // none (a discovery login without backups registers none), and their keys (server_keys).
  ServerList registers;
  std::vector<std::string> register_keys;

  // Whether a session logged in as `as` is logged in as this login asked, whoever got it there:
  // `as` is what its own success would have recorded (its account, the discovery servers it
  // registers, and for a login straight to the data servers, `straight`, the data servers it
  // would go to now), but what a discovery server's answer decides (its token, its data servers).
  bool MetBy(const LoginAs& as, const ServerList& straight) const;
};

// A discovery exchange: the ips that pick the data servers of its answer when node_auto is off
// (those of the discovery servers the login registers), and the answer: the data servers to log
// in to, and the token for them. A data login through it records them only once it succeeded, so
// that a failed login leaves a running session's way back as it was.
struct Discovered {
  std::vector<std::string> preset_ips;
  ServerList servers;
  std::string token;
};

// A data login beyond the user and secret it sends: whom it logs the session in as, recorded once
// it succeeded, whose data servers it connects to; the discovery answer it follows (null: none
// just now), which becomes the servers of the host's next login straight to the data servers; and
// the trust its discovery server was verified with (null: the session's own), which the session's
// discovery logins use from then on.
struct DataLoginPlan {
  LoginAs as;
  const Discovered* discovered = nullptr;
  std::shared_ptr<const TlsTrust> trust;
};

}  // namespace detail
}  // namespace com::zarq::kvr::gateway

#endif
