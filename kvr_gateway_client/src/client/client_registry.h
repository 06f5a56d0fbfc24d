#ifndef KVR_CLIENT_CLIENT_REGISTRY_H
#define KVR_CLIENT_CLIENT_REGISTRY_H

namespace com::zarq::kvr::gateway::detail {

class ClientCore;

// Every client of the process, from the making of its core to its destruction: the one place that
// answers which clients are still open (fini_env closes them before it ends the socket library)
// and which ones a factory let go of are not closed or destroyed yet (the factories wait for
// them). A client a factory lets go of is retired for that factory's slot, closed for good once
// its Close has run, and leaves the registry as its core is destroyed, or when nothing can end it
// any more (no thread could be started for its end).
//
// Threads: any thread. One mutex, taken before a client's life's (close_open_clients enters each
// open client under it) and never held across a call into a client. A child of a fork has a
// registry of its own, empty.
namespace client_registry {

void add(ClientCore* core);
void remove(ClientCore* core);
// A factory's slot `slot` let go of the client.
void retire(ClientCore* core, const void* slot);
// The retired client's Close has run: none of its threads runs any more.
void closed(ClientCore* core);

// Each returns once no client of its kind is left; at once, and false, on a thread that such a
// client's end may be waiting for (may_wait_for(Waitee::kRetiredClients)).
// Clients `slot` let go of that are not closed for good.
bool wait_unclosed(const void* slot);
// `core`, which `slot` let go of.
bool wait_destroyed(const ClientCore* core, const void* slot);
// Every client a factory let go of.
bool wait_all_destroyed();

// Closes every client that no factory let go of and that is not being destroyed (fini_env's: a
// client the host made, or that a factory still holds), each as one operation of its own.
void close_open_clients();

}  // namespace client_registry
}  // namespace com::zarq::kvr::gateway::detail

#endif
