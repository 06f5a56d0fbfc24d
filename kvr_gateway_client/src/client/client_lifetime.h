#ifndef KVR_CLIENT_CLIENT_LIFETIME_H
#define KVR_CLIENT_CLIENT_LIFETIME_H

#include "platform/recursive_mutex.h"

namespace com::zarq::kvr::gateway {

class ClientInterface;

// What both factories do with their one client, and how a call holds it alive.
//
// A client that a factory lets go of (Uninstance, a TLS client taking its place) is retired:
// closed for good, which wakes the requests waiting in it, and destroyed once no call holds it
// any more. The last of them destroys it, or hands that to a thread of its own when it may not
// wait for the client's threads. That Close and destruction are counted for the factory's slot
// that let go of the client, so that a wait for them is a wait for that factory's clients only:
// a call never waits for another client's callbacks.
//
// Threads: any thread; the registry of holds is guarded by a mutex never held across a call.

// Instance's work: the factory in `factory`, made by `make` under `mutex` when there is none. (A
// child of a fork has a mutex of its own and no factory: factory_mutex.h.)
template <typename Factory>
Factory* factory_instance(Factory*& factory, platform::RecursiveMutex& mutex, Factory* (*make)());

// CreateClient's work on a factory's client slot guarded by `mutex`. Between fini_env and the
// next init_env it makes nothing and gives null, with *code ERR_START_HANDLE_THREAD. Otherwise
// an empty slot gets a new client; with `ssl` the trusted CA certificates of `ca_folder` are
// loaded first, and the slot stays empty when that fails (*code ERR_NO_CLIENT). When TLS is asked
// for and the client in the slot was made without it and never logged in, a new TLS client that
// takes over its handler and worker count replaces it, and the old one is retired. With `hold`
// the client is held for the calling thread (release_client lets go of it). `code` may be null.
// It waits for no retired client: the one it gives is the slot's.
template <typename Interface>
Interface* obtain_client(Interface*& slot, platform::RecursiveMutex& mutex, bool ssl,
                         const char* ca_folder, bool hold, int* code);

// Uninstance's work: under `mutex`, when `expected` is null or is the client in the slot, deletes
// the factory and takes the client out of the slot; then retires that client.
template <typename Factory, typename Interface>
void end_client_in_slot(Factory*& factory, Interface*& slot, platform::RecursiveMutex& mutex,
                        const ClientInterface* expected);

// Lets go of a client that obtain_client held for the calling thread. The last hold on a retired
// client destroys it.
void release_client(ClientInterface* client);

// The waits for retired clients to be destroyed. From a thread that such a destruction may be
// waiting for, each returns at once (see may_wait_for(Waitee::kRetiredClients)).

// Returns once every client that the factory's slot `slot` (Factory::client_) let go of is
// closed for good (none of its threads runs any more), and the threads of deferred work that
// closed or destroyed them are joined. A client that an operation of the host's still uses (a
// login inside its callback, which may wait for a lock the caller holds) is not waited for: that
// operation destroys it as it ends.
template <typename Interface>
void wait_retired_clients(Interface*& slot);

// What wait_destroyed knows `client` by, taken while it is surely alive (held): a client made
// later at the same address is another one.
const void* destruction_key(ClientInterface* client);
// Returns once the client of `key`, which `slot` let go of, is destroyed.
void wait_destroyed(const void* key, const void* slot);

// Returns once every retired client is destroyed and every deferred work of the process has run
// (fini_env, which ends the process's set-up).
void wait_destroyed_clients();

}  // namespace com::zarq::kvr::gateway

#endif
