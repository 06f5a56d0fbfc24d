#include "module/login_by_json.h"

#include <cstdio>

#include "kvr_gateway/client_lease.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "module/exit_gate.h"
#include "module/front_settings.h"
#include "module/json_request.h"
#include "module/python_handle.h"
#include "module/request_texts.h"

namespace com::zarq::kvr::python {

namespace gw = gateway;

namespace {

// The client for a login, held for it: made with TLS when there is none, and never one that
// would send the secret without TLS. Empty when none can be had, `*code` saying why.
gw::ClientLease login_client(int* code) {
  // Replaces a client that an earlier request made without TLS, if it never logged in.
  gw::ClientLease client = make_client(true, cert_path().c_str(), code);
  const auto* kvr = dynamic_cast<const gw::KvrGatewayClient*>(client.get());
  if (kvr != nullptr && !kvr->using_ssl()) {
    if (gw::is_trace()) {
      gw::error_print(
          "the client was made without TLS and has logged in; it cannot log in with a "
          "secret");
    }
    *code = gw::ERR_NO_CLIENT;
    return gw::ClientLease();
  }
  return client;
}

}  // namespace

int login_by_json(const char* json) {
  std::printf("try to login ...\n");
  std::fflush(stdout);
  const JsonRequest request(json);
  trace_request("login", gw::is_trace() ? loggable_login_text(request).c_str() : nullptr, request);
  const LoginValues values = read_login_values(request.object());

  int code = 0;
  gw::ClientLease client = login_client(&code);
  if (!client) return code;
  client->set_handle_pool_thread_count(values.thread_count);
  client->RegistHandle(&python_handle());

  if (!values.complete()) {
    if (gw::is_trace()) gw::error_print("login parameter non conformance");
    client.Uninstance();
    return 1;
  }
  const int ret = client->LoginByServiceDiscovery(values.ip, values.port, values.user,
                                                  values.secret, values.is_token, values.backups);
  if (ret == 0) return 0;
  if (gw::is_trace()) gw::error_print("%s", gw::get_error_code_value(ret).c_str());
  // A client that a logout on another thread ended meanwhile is that logout's, and a client
  // made after it stays. A login refused because another one holds the client leaves the
  // client to that one.
  if (ret != gw::ERR_LOCK_FAILED) client.Uninstance();
  return ret;
}

}  // namespace com::zarq::kvr::python
