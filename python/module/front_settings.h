#ifndef KVR_PYTHON_MODULE_FRONT_SETTINGS_H
#define KVR_PYTHON_MODULE_FRONT_SETTINGS_H

#include <cstdint>
#include <string>

namespace com {
namespace zarq {
namespace kvr {
namespace python {

// The settings the login text leaves for later calls: the gateway's CA folder and what the
// query-service requests use (the query client's TLS flag is the query client's own setting).
// They keep their values across logins, also when a login fails.
struct QuerySettings {
  std::string user;
  std::string password;
  std::string address;
  std::string cert;
  int32_t max_query_size = 0;
};

std::string cert_path();
void set_cert_path(const std::string& folder);

QuerySettings query_settings();
void set_query_user(const std::string& user);
void set_query_password(const std::string& password);
void set_query_address(const std::string& address);
void set_query_cert(const std::string& file);
// Stores the size only when it is greater than the current one; true when it did.
bool raise_max_query_size(int32_t size);

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
