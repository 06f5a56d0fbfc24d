#ifndef KVR_GATEWAY_DETAIL_FRONT_LOGIN_H
#define KVR_GATEWAY_DETAIL_FRONT_LOGIN_H

#include <functional>

#include "kvr_gateway/client_interface.h"
#include "kvr_gateway/client_lease.h"
#include "kvr_gateway/export.h"
#include "kvr_gateway/message_handle.h"

namespace com::zarq::kvr::gateway::detail {

// A front end's login (the C interface's login, the Python module's) on the factory's client:
// which client it uses, trusting what, and what its outcome leaves. Internal: exported only
// because the Python module is a library of its own.
//
// `client` is what ClientLease::Create(true, ca_folder) gave (an empty one: its code comes back).
// While a login operation of that client is under way, on any thread (another front end's login,
// or the login from whose callback this one comes), the login is refused at once with
// ERR_LOCK_FAILED and the client is left to that login, whatever folder it names. Else it marks
// the client as its own until it returns, so no other front end's login changes the client's
// trust or handler meanwhile, and its discovery connections trust the CA certificates of
// `ca_folder` alone (null or empty: the TLS library's default locations), loaded anew when they
// are not those the client trusts. It registers `handle`, passes the worker count on and runs
// `login` on the client. Its result is login's, or ERR_NO_CLIENT when the certificates do not
// load or the client has no TLS (a login sends its secret only over TLS); on every result but 0
// and ERR_LOCK_FAILED the client is ended, as ClientLease::Uninstance ends it.
//
// Threads: a host's thread, also inside a callback of the client (a login's callbacks run on the
// thread inside it).
using FrontLoginCall = std::function<int(ClientInterface& client)>;
KVR_EXPORT int front_login(ClientLease client, const char* ca_folder, short thread_count,
                           MessageHandle* handle, const FrontLoginCall& login);

}  // namespace com::zarq::kvr::gateway::detail

#endif
