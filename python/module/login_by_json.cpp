#include "module/login_by_json.h"

#include <cstdio>
#include <string>
#include <utility>

#include "kvr_gateway/client_lease.h"
#include "kvr_gateway/detail/front_login.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "module/exit_gate.h"
#include "module/front_settings.h"
#include "module/json_request.h"
#include "module/python_handle.h"
#include "module/request_texts.h"

namespace com::zarq::kvr::python {

namespace gw = gateway;

int login_by_json(const char* json) {
  std::printf("try to login ...\n");
  std::fflush(stdout);
  const JsonRequest request(json);
  trace_request("login", gw::is_trace() ? loggable_login_text(request).c_str() : nullptr, request);
  const LoginValues values = read_login_values(request.object());

  // Read once: the folder of a client made for this login, and the one the login trusts. Its
  // text's own, else the one in effect as it is called (its text, which names none, leaves it).
  const std::string folder = values.settings.cert_path.value_or(cert_path());
  int code = 0;
  gw::ClientLease client = make_client(true, folder.c_str(), &code);
  if (!client) {
    // No client for the folder it names: the login failed on its own, as one that has begun.
    if (code == gw::ERR_NO_CLIENT) store_settings(values.settings);
    return code;
  }
  return gw::detail::front_login(
      std::move(client),
      [&] {
        store_settings(values.settings);
        return folder;
      },
      values.thread_count, &python_handle(),
      [&](gw::ClientInterface& logging_in) {
        if (!values.complete()) {
          if (gw::is_trace()) gw::error_print("login parameter non conformance");
          return 1;
        }
        const int ret = logging_in.LoginByServiceDiscovery(
            values.ip, values.port, values.user, values.secret, values.is_token, values.backups);
        if (ret != 0 && gw::is_trace()) {
          gw::error_print("%s", gw::get_error_code_value(ret).c_str());
        }
        return ret;
      });
}

}  // namespace com::zarq::kvr::python
