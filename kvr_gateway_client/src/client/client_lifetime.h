#ifndef KVR_GATEWAY_CLIENT_CLIENT_LIFETIME_H
#define KVR_GATEWAY_CLIENT_CLIENT_LIFETIME_H

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

class ClientInterface;

// What both factories do with their one client.

// CreateClient's work on a factory's client slot, under the factory's mutex. An empty slot
// gets a new client; with `ssl` the trusted CA certificates of `ca_folder` are loaded first,
// and the slot stays empty when that fails. When TLS is asked for and the client in the slot
// was made without it and never logged in, a new TLS client that takes over its handler and
// worker count replaces it. Returns the slot.
template <typename Interface>
Interface* create_in_slot(Interface*& slot, bool ssl, const char* ca_folder);

// Destroys a client the factory let go of: at once, or, when called from one of the client's
// own callbacks, on a thread of its own that waits for that callback to return.
void destroy_client(ClientInterface* client);

// Returns once every client that destroy_client handed to a thread of its own is destroyed.
// Inside a callback of any client it returns at once: the destruction may be waiting for it.
void wait_destroyed_clients();

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
