#ifndef KVR_GATEWAY_DETAIL_FRONT_LOGIN_H
#define KVR_GATEWAY_DETAIL_FRONT_LOGIN_H

#include <functional>
#include <string>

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
// While any login of that client's session is under way (a host's login operation on any thread,
// its tries and pauses included, such as another front end's login or the login from whose
// callback this one comes; or the session's relogin, its attempts, the pauses between them and
// its callbacks on the heartbeat thread, though not the heartbeat's pause between two relogins
// that failed, nor the one OnNoConnections of a session with nothing to log in again as, which no
// relogin makes), the login is refused at once with ERR_LOCK_FAILED, before it loads, changes or
// ends anything, whatever folder it names. Else it counts as the session's login under way until
// it returns, so no other front end's login begins meanwhile, and reads the CA certificates that
// `ca_folder` holds now (null or empty: the TLS library's default locations), whatever the client
// trusted before: its discovery connections trust those alone, and the session's relogins trust
// them from then on only once it succeeded (a failed login leaves the client's trust as it was;
// a relogin that restores the session while the client trusts other certificates is no success
// of it). It registers `handle`, passes the worker count on and runs `login` on the client. Its
// result is login's, or ERR_NO_CLIENT when the certificates do not load or the client has no TLS
// (a login sends its secret only over TLS); on every result but 0 and ERR_LOCK_FAILED the client
// is ended, as ClientLease::Uninstance ends it.
//
// Threads: a host's thread, also inside a callback of the client (a login's callbacks run on the
// thread inside it).
using FrontLoginCall = std::function<int(ClientInterface& client)>;
KVR_EXPORT int front_login(ClientLease client, const char* ca_folder, short thread_count,
                           MessageHandle* handle, const FrontLoginCall& login);

// The same for a front end whose login text carries settings of its own: `begin` runs once the
// login has begun, before anything else (so never for a login refused with ERR_LOCK_FAILED), and
// gives the CA folder the login trusts (empty: the TLS library's default locations).
using FrontLoginBegin = std::function<std::string()>;
KVR_EXPORT int front_login(ClientLease client, const FrontLoginBegin& begin, short thread_count,
                           MessageHandle* handle, const FrontLoginCall& login);

}  // namespace com::zarq::kvr::gateway::detail

#endif
