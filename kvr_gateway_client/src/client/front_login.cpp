#include "kvr_gateway/detail/front_login.h"

#include <memory>
#include <string>
#include <utility>

#include "client/client_access.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "process/tls/tls_trust.h"
#include "session/login_run.h"

namespace com::zarq::kvr::gateway::detail {

namespace {

const char* const kNoTls =
    "login: the client has no TLS, and a login sends its secret only over TLS";

// Runs `login` on `client`, which this login holds (`own`): it trusts the certificates its folder
// holds now, whatever the client trusted before, and the client trusts them from then on only if
// it succeeds.
int run_own_login(KvrGatewayClient& client, HostLogin& own, const std::string& ca_folder,
                  short thread_count, MessageHandle* handle, const FrontLoginCall& login) {
  // The factory keeps a client without TLS that has logged in.
  if (!client.using_ssl()) {
    error_print("%s", kNoTls);
    return ERR_NO_CLIENT;
  }
  int code = 0;
  std::shared_ptr<const TlsTrust> trust = load_trust(ca_folder.c_str(), &code);
  if (trust == nullptr) return ERR_NO_CLIENT;
  own.set_trust(std::move(trust));
  client.set_handle_pool_thread_count(thread_count);
  client.RegistHandle(handle);
  return login(client);
}

}  // namespace

int front_login(ClientLease client, const char* ca_folder, short thread_count,
                MessageHandle* handle, const FrontLoginCall& login) {
  const std::string folder = ca_folder != nullptr ? ca_folder : "";
  return front_login(
      std::move(client), [&folder] { return folder; }, thread_count, handle, login);
}

int front_login(ClientLease client, const FrontLoginBegin& begin, short thread_count,
                MessageHandle* handle, const FrontLoginCall& login) {
  if (!client) return client.code();
  int ret = ERR_NO_CLIENT;
  // A client of no core of ours: one a host put in the factory.
  if (auto* kvr = dynamic_cast<KvrGatewayClient*>(client.get())) {
    // Let go of before the client's end, which waits for its destruction.
    HostLogin own(ClientAccess::session_state(*kvr), HostLogin::kOnly);
    if (!own.begun()) {
      error_print("login: another login of this client is under way; the client is left to it");
      return ERR_LOCK_FAILED;
    }
    ret = run_own_login(*kvr, own, begin(), thread_count, handle, login);
  } else {
    error_print("%s", kNoTls);
  }
  // A failed login leaves no client behind; one that a logout on another thread ended meanwhile
  // is that logout's, and a client made after it stays. A login that the session refused
  // because another run holds it leaves the client to that one.
  if (ret != KVR_SUCCESS && ret != ERR_LOCK_FAILED) client.Uninstance();
  return ret;
}

}  // namespace com::zarq::kvr::gateway::detail
