#include "module/login_by_json.h"

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include <cstdio>

#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "module/front_settings.h"
#include "module/json_request.h"
#include "module/python_handle.h"
#include "module/request_texts.h"

namespace com::zarq::kvr::python {

namespace gw = gateway;

namespace {

// The client for a login: made with TLS when there is none, and never one that would send the
// secret without TLS. Null when none can be had.
gw::ClientInterface* login_client() {
  // Made before the factory's mutex is taken: making it waits for a client that a callback
  // logged out of to be destroyed, and that destruction waits for callbacks which may be
  // waiting for the mutex in a request of their own. It replaces a client that an earlier
  // request made without TLS, if it never logged in.
  if (gw::ClientFactory::Instance()->CreateClient(true, cert_path().c_str()) == nullptr) {
    return nullptr;
  }
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(gw::get_factory_mutex());
  // A logout on another thread may have come first.
  gw::ClientInterface* client = gw::ClientFactory::client_;
  const auto* kvr = dynamic_cast<const gw::KvrGatewayClient*>(client);
  if (kvr != nullptr && !kvr->using_ssl()) {
    if (gw::is_trace()) {
      gw::error_print(
          "the client was made without TLS and has logged in; it cannot log in with a "
          "secret");
    }
    return nullptr;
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

  gw::ClientInterface* client = login_client();
  if (client == nullptr) return gw::ERR_NO_CLIENT;
  client->set_handle_pool_thread_count(values.thread_count);
  client->RegistHandle(&python_handle());

  if (!values.complete()) {
    if (gw::is_trace()) gw::error_print("login parameter non conformance");
    gw::ClientFactory::Uninstance();
    return 1;
  }
  const int ret = client->LoginByServiceDiscovery(values.ip, values.port, values.user,
                                                  values.secret, values.is_token, values.backups);
  if (ret == 0) return 0;
  if (gw::is_trace()) gw::error_print("%s", gw::get_error_code_value(ret).c_str());
  gw::ClientFactory::Uninstance();
  return ret;
}

}  // namespace com::zarq::kvr::python
