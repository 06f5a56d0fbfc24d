#include "kvr_gateway/detail/front_login.h"

#include <memory>
#include <string>
#include <utility>

#include "client/client_access.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "process/tls/tls_trust.h"

namespace com::zarq::kvr::gateway::detail {

namespace {

// The client counted as this login's own from its begin to its return; a client of no core of
// ours (one a host put in the factory) counts nothing.
class OwnLogin {
 public:
  explicit OwnLogin(KvrGatewayClient* client)
      : core_(client != nullptr ? &ClientAccess::core(*client) : nullptr),
        begun_(core_ == nullptr || core_->BeginOnlyLogin()) {}
  ~OwnLogin() {
    if (begun_ && core_ != nullptr) core_->EndLogin();
  }
  OwnLogin(const OwnLogin&) = delete;
  OwnLogin& operator=(const OwnLogin&) = delete;

  explicit operator bool() const { return begun_; }

 private:
  ClientCore* const core_;
  const bool begun_;
};

// The client's discovery logins trust the certificates of `ca_folder`: kept when they are
// those it trusts, else loaded. False when they cannot be.
bool trust_folder(KvrGatewayClient& client, const char* ca_folder) {
  const std::string folder = ca_folder == nullptr ? "" : ca_folder;
  const std::shared_ptr<const TlsTrust> trusted = ClientAccess::Trust(client);
  if (trusted != nullptr && trusted->folder() == folder) return true;
  int code = 0;
  std::shared_ptr<const TlsTrust> trust = load_trust(ca_folder, &code);
  if (trust == nullptr) return false;
  ClientAccess::UseTrust(client, std::move(trust));
  return true;
}

int run_own_login(KvrGatewayClient* client, const char* ca_folder, short thread_count,
                  MessageHandle* handle, const FrontLoginCall& login) {
  // The factory keeps a client without TLS that has logged in.
  if (client == nullptr || !client->using_ssl()) {
    error_print("login: the client has no TLS, and a login sends its secret only over TLS");
    return ERR_NO_CLIENT;
  }
  if (!trust_folder(*client, ca_folder)) return ERR_NO_CLIENT;
  client->set_handle_pool_thread_count(thread_count);
  client->RegistHandle(handle);
  return login(*client);
}

}  // namespace

int front_login(ClientLease client, const char* ca_folder, short thread_count,
                MessageHandle* handle, const FrontLoginCall& login) {
  if (!client) return client.code();
  int ret = KVR_SUCCESS;
  {
    // Let go of before the client's end, which waits for its destruction.
    auto* kvr = dynamic_cast<KvrGatewayClient*>(client.get());
    const OwnLogin own(kvr);
    if (!own) {
      error_print("login: another login of this client is under way; the client is left to it");
      return ERR_LOCK_FAILED;
    }
    ret = run_own_login(kvr, ca_folder, thread_count, handle, login);
  }
  // A failed login leaves no client behind; one that a logout on another thread ended meanwhile
  // is that logout's, and a client made after it stays. A login that the session refused
  // because another run holds it leaves the client to that one.
  if (ret != KVR_SUCCESS && ret != ERR_LOCK_FAILED) client.Uninstance();
  return ret;
}

}  // namespace com::zarq::kvr::gateway::detail
