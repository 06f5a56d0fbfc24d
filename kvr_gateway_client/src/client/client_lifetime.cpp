#include "client/client_lifetime.h"

#include "client/callback_relay.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/tls_trust.h"
#include "process/deferred_work.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

namespace {

void destroy_later(void* client) { delete static_cast<ClientInterface*>(client); }

KvrGatewayClient* make_client(bool ssl, const char* ca_folder) {
  if (ssl && load_trusted_ca_folder(ca_folder) != 0) return nullptr;
  return new KvrGatewayClient(ssl);
}

// `current` when it was made without TLS and never logged in, as a request for TLS replaces
// such a client; else null.
KvrGatewayClient* replaceable_by_tls(ClientInterface* current) {
  auto* plain = dynamic_cast<KvrGatewayClient*>(current);
  return plain != nullptr && !plain->using_ssl() && !plain->has_logged_in() ? plain : nullptr;
}

KvrGatewayClient* tls_successor(KvrGatewayClient& plain, const char* ca_folder) {
  KvrGatewayClient* fresh = make_client(true, ca_folder);
  if (fresh == nullptr) return nullptr;
  debug_print("the client was made without TLS and has not logged in: replaced by a TLS client");
  if (MessageHandle* handle = plain.registered_handle()) fresh->RegistHandle(handle);
  fresh->set_handle_pool_thread_count(plain.pending_pool_thread_count());
  return fresh;
}

}  // namespace

template <typename Interface>
Interface* create_in_slot(Interface*& slot, bool ssl, const char* ca_folder) {
  if (slot == nullptr) {
    slot = make_client(ssl, ca_folder);
  } else if (KvrGatewayClient* plain = ssl ? replaceable_by_tls(slot) : nullptr) {
    // The caller asked for TLS: without the certificates it gets no client, never the plain one,
    // which stays in the slot as it was.
    KvrGatewayClient* fresh = tls_successor(*plain, ca_folder);
    if (fresh == nullptr) return nullptr;
    slot = fresh;
    destroy_client(plain);
  }
  return slot;
}

template ClientInterface* create_in_slot(ClientInterface*&, bool, const char*);
template ZarqClientInterface* create_in_slot(ZarqClientInterface*&, bool, const char*);

void destroy_client(ClientInterface* client) {
  if (client == nullptr) return;
  auto* kvr = dynamic_cast<KvrGatewayClient*>(client);
  if (kvr == nullptr || !kvr->InCallbackThread()) {
    delete client;
    return;
  }
  // Destroying it here would join this very thread; another thread does it once the callback
  // has returned, and a later factory call or fini_env waits for that thread.
  if (!run_deferred(destroy_later, client)) {
    error_print("cannot start the thread that destroys the client; it is left alive");
  }
}

void wait_destroyed_clients() {
  // A destruction waits for the callbacks of its client to return: a thread inside a callback
  // may be one of those.
  if (CallbackRelay::InAnyCallback()) return;
  wait_deferred();
}

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
