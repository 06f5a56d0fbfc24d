// login and logout of the C interface. They are exported under the names "login" and "logout",
// which glibc also has: the library itself never calls either name.
#include <string>
#include <vector>

#include "csharp_handle.h"
#include "export_guard.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/detail/front_login.h"
#include "kvr_gateway_csharp.h"
#include "process/log/console_note.h"

namespace gw = com::zarq::kvr::gateway;
using gw::csharp::guard_export;
using gw::csharp::host_text;

namespace {

// The backup list: every piece of the text before a comma is one entry, empty pieces included;
// what follows the last comma is not an entry.
std::vector<std::string> split_backups(const std::string& text) {
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', start)) {
    entries.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return entries;
}

int login_through_discovery(const char* ip, int port, const char* user, const char* password,
                            bool is_token, const char* ca_folder, unsigned short thread_count,
                            const char* backups) {
  gw::console_note("try to login ...\n");
  return gw::detail::front_login(
      gw::ClientLease::Create(true, ca_folder), ca_folder, static_cast<short>(thread_count),
      gw::csharp_handle(), [&](gw::ClientInterface& client) {
        return guard_export("login", gw::csharp::kExportFailed, [&] {
          return client.LoginByServiceDiscovery(host_text(ip), port, host_text(user),
                                                host_text(password), is_token,
                                                split_backups(host_text(backups)));
        });
      });
}

}  // namespace

extern "C" {

int kvr_login(const char* ip, int port, const char* user, const char* password, bool is_token,
              const char* ca_folder, unsigned short thread_count, const char* backups) {
  return guard_export("login", gw::csharp::kExportFailed, [&] {
    return login_through_discovery(ip, port, user, password, is_token, ca_folder, thread_count,
                                   backups);
  });
}

void kvr_logout(void) {
  guard_export("logout", [] { gw::ClientFactory::Uninstance(); });
}

}  // extern "C"
