#include "client/client_lifetime.h"

#include <memory>
#include <utility>

#include "client/client_access.h"
#include "client/client_registry.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "platform/mutex.h"
#include "process/lifetime/deferred_work.h"
#include "process/lifetime/process_state.h"
#include "process/lifetime/wait_rule.h"
#include "process/tls/tls_trust.h"

namespace com::zarq::kvr::gateway {

namespace {

// The deferred work of a factory's slot (its retired clients' Close and destruction) is counted for
// an owner of the slot's own, which lasts as the slot does.
template <typename Interface>
const WorkOwner kSlotOwner = new_work_owner();

// Deletes a retired client that nobody uses any more: at once, or, on a thread that may not wait
// for the client's threads, as deferred work counted for `owner`, the slot's that let go of it.
// Left alive when no thread can be started for it; nobody waits for it then.
void delete_client(ClientInterface* client, detail::ClientCore* core, WorkOwner owner) {
  if (!end_now_or_later(owner, Waitee::kCallbackThread, [client] { delete client; }) &&
      core != nullptr) {
    detail::client_registry::remove(core);
  }
}

// The core of `client`; null for a client of no core of ours.
detail::ClientCore* core_of(ClientInterface* client) {
  auto* kvr = dynamic_cast<KvrGatewayClient*>(client);
  return kvr != nullptr ? &detail::ClientAccess::core(*kvr) : nullptr;
}

// The users' count of `client`; null for a client of no life of ours.
Lifecycle* life_of(ClientInterface* client) {
  detail::ClientCore* core = core_of(client);
  return core != nullptr ? &core->life() : nullptr;
}

// Lets go of a client that `slot` held: no user enters it any more, it is closed for good (which
// wakes the calls inside it), and the last of its users destroys it. That Close and destruction
// are counted for the slot's `owner` (wait_retired_clients).
void retire_client(ClientInterface* client, const void* slot, WorkOwner owner) {
  if (client == nullptr) return;
  detail::ClientCore* core = core_of(client);
  if (core == nullptr) {
    delete_client(client, nullptr, owner);
    return;
  }
  detail::client_registry::retire(core, slot);
  Lifecycle* life = &core->life();
  // A user itself until the Close is done, so that the end waits for it. A slot lets go of a
  // client once, so it is not retired yet.
  uint64_t run = 0;
  const bool entered = life->Enter(&run);
  life->Retire([client, core, owner] { delete_client(client, core, owner); });
  if (!entered) return;
  // The Close waits for the client's threads, which may be waiting for this one: a thread that
  // may not wait for them hands it to a thread of its own.
  // The client's gate refuses its own Close from now on: this user closes the core itself.
  const auto close = [core, life] {
    core->Close();
    detail::client_registry::closed(core);
    life->Leave();
  };
  if (!end_now_or_later(owner, Waitee::kCallbackThread, close)) {
    detail::client_registry::closed(core);
    life->Leave();
  }
}

// A client with TLS trusts the CA certificates of `ca_folder` alone, whatever else the process
// loaded before or loads later.
KvrGatewayClient* make_client(bool ssl, const char* ca_folder) {
  std::shared_ptr<const TlsTrust> trust;
  if (ssl) {
    int code = 0;
    trust = load_trust(ca_folder, &code);
    if (trust == nullptr) return nullptr;
  }
  auto* client = new KvrGatewayClient(ssl);
  if (trust != nullptr) detail::ClientAccess::UseTrust(*client, std::move(trust));
  return client;
}

// `current` when it was made without TLS and never logged in, as a request for TLS replaces
// such a client; else null.
KvrGatewayClient* replaceable_by_tls(ClientInterface* current) {
  auto* plain = dynamic_cast<KvrGatewayClient*>(current);
  return plain != nullptr && !plain->using_ssl() && !detail::ClientAccess::has_logged_in(*plain)
             ? plain
             : nullptr;
}

KvrGatewayClient* tls_successor(KvrGatewayClient& plain, const char* ca_folder) {
  KvrGatewayClient* fresh = make_client(true, ca_folder);
  if (fresh == nullptr) return nullptr;
  debug_print("the client was made without TLS and has not logged in: replaced by a TLS client");
  if (MessageHandle* handle = detail::ClientAccess::registered_handle(plain)) {
    fresh->RegistHandle(handle);
  }
  fresh->set_handle_pool_thread_count(detail::ClientAccess::pending_pool_thread_count(plain));
  return fresh;
}

// Fills the slot as obtain_client says; a client it replaces goes to *replaced.
template <typename Interface>
Interface* create_in_slot(Interface*& slot, bool ssl, const char* ca_folder, Interface** replaced) {
  if (slot == nullptr) {
    slot = make_client(ssl, ca_folder);
  } else if (KvrGatewayClient* plain = ssl ? replaceable_by_tls(slot) : nullptr) {
    // The caller asked for TLS: without the certificates it gets no client, never the plain one,
    // which stays in the slot as it was.
    KvrGatewayClient* fresh = tls_successor(*plain, ca_folder);
    if (fresh == nullptr) return nullptr;
    *replaced = slot;
    slot = fresh;
  }
  return slot;
}

}  // namespace

template <typename Factory>
Factory* factory_instance(Factory*& factory, platform::RecursiveMutex& mutex, Factory* (*make)()) {
  std::lock_guard<platform::RecursiveMutex> lock(mutex);
  if (factory == nullptr) factory = make();
  return factory;
}

template ClientFactory* factory_instance(ClientFactory*&, platform::RecursiveMutex&,
                                         ClientFactory* (*)());
template ZarqClientFactory* factory_instance(ZarqClientFactory*&, platform::RecursiveMutex&,
                                             ZarqClientFactory* (*)());

template <typename Interface>
Interface* obtain_client(Interface*& slot, platform::RecursiveMutex& mutex, bool ssl,
                         const char* ca_folder, bool hold, int* code) {
  // Outside init_env .. fini_env no client is made, and in a forked child the clients are the
  // parent's: nothing of them is waited for either.
  if (!process_running()) {
    if (code != nullptr) *code = ERR_START_HANDLE_THREAD;
    return nullptr;
  }
  Interface* client = nullptr;
  Interface* replaced = nullptr;
  int result = KVR_SUCCESS;
  {
    std::lock_guard<platform::RecursiveMutex> lock(mutex);
    if (!process_running()) {
      result = ERR_START_HANDLE_THREAD;
    } else {
      client = create_in_slot(slot, ssl, ca_folder, &replaced);
      if (client == nullptr) result = ERR_NO_CLIENT;
    }
    // Before the mutex goes, so that no Uninstance can retire the client unseen.
    if (client != nullptr && hold) {
      uint64_t run = 0;
      if (Lifecycle* life = life_of(client)) life->Enter(&run);
      add_client_hold();
    }
  }
  // Outside the mutex: closing it may wait for its callbacks, which may take the mutex.
  retire_client(replaced, &slot, kSlotOwner<Interface>);
  if (code != nullptr) *code = result;
  return client;
}

template ClientInterface* obtain_client(ClientInterface*&, platform::RecursiveMutex&, bool,
                                        const char*, bool, int*);
template ZarqClientInterface* obtain_client(ZarqClientInterface*&, platform::RecursiveMutex&, bool,
                                            const char*, bool, int*);

template <typename Factory, typename Interface>
void end_client_in_slot(Factory*& factory, Interface*& slot, platform::RecursiveMutex& mutex,
                        const ClientInterface* expected) {
  // A forked child's clients are the parent's, whose threads do not exist here.
  if (process_state() == ProcessState::kForkedChild) return;
  Interface* client = nullptr;
  {
    std::lock_guard<platform::RecursiveMutex> lock(mutex);
    if (expected != nullptr && slot != expected) return;
    delete factory;
    factory = nullptr;
    client = slot;
    slot = nullptr;
  }
  // Outside the mutex: a callback of the client may take it while the client's threads end.
  retire_client(client, &slot, kSlotOwner<Interface>);
}

template void end_client_in_slot(ClientFactory*&, ClientInterface*&, platform::RecursiveMutex&,
                                 const ClientInterface*);
template void end_client_in_slot(ZarqClientFactory*&, ZarqClientInterface*&,
                                 platform::RecursiveMutex&, const ClientInterface*);

void release_client(ClientInterface* client) {
  if (client == nullptr) return;
  drop_client_hold();
  if (Lifecycle* life = life_of(client)) life->Leave();
}

template <typename Interface>
void wait_retired_clients(Interface*& slot) {
  // Then its threads of deferred work are joined, so that none is left running unseen.
  if (detail::client_registry::wait_unclosed(&slot)) wait_deferred(kSlotOwner<Interface>);
}

template void wait_retired_clients(ClientInterface*&);
template void wait_retired_clients(ZarqClientInterface*&);

const void* destruction_key(ClientInterface* client) { return core_of(client); }

void wait_destroyed(const void* key, const void* slot) {
  detail::client_registry::wait_destroyed(static_cast<const detail::ClientCore*>(key), slot);
}

void wait_destroyed_clients() {
  if (detail::client_registry::wait_all_destroyed()) wait_deferred();
}

}  // namespace com::zarq::kvr::gateway
