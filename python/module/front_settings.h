#ifndef KVR_PYTHON_MODULE_FRONT_SETTINGS_H
#define KVR_PYTHON_MODULE_FRONT_SETTINGS_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace com::zarq::kvr::python {

// The settings the login text leaves for later calls: the gateway's CA folder and what the
// query-service requests use. A login's text takes effect whole, at one moment, once the login
// has begun (a login refused because another is under way changes none of them); they keep
// their values across logins, also when a login fails. A request reads them all at once, so it
// uses the settings of one login text whole. QuerySSL is the process's setting
// (query_settings.h), which a C++ caller of the query factory reads too.
//
// Threads: any thread; the settings are locked for each call. The fork handler holds the lock
// across a fork (fork_handler.h), so a child finds them whole and the lock free.
struct QuerySettings {
  std::string user;
  std::string password;
  std::string address;
  std::string cert;
  bool ssl = true;  // QuerySSL, the process's setting of the query client's transport
  int32_t max_query_size = 0;
};

// What one login text holds of the settings: each member the text gives a value to store.
struct SettingsChange {
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> address;
  std::optional<std::string> cert;
  std::optional<bool> ssl;
  std::optional<int32_t> max_query_size;  // stored only when greater than the current size
  std::optional<std::string> cert_path;
};

// Stores all of `change` in one step.
void store_settings(const SettingsChange& change);

std::string cert_path();
QuerySettings query_settings();

// The lock of the settings, for the fork handler alone.
std::mutex& settings_lock();

}  // namespace com::zarq::kvr::python

#endif
