#ifndef KVR_PLATFORM_SOCKET_CONNECT_H
#define KVR_PLATFORM_SOCKET_CONNECT_H

#include <ace/INET_Addr.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

#include <functional>

namespace com::zarq::kvr::gateway::platform {

// How often a wait on the network looks whether it must give up.
constexpr int kCancelCheckMs = 100;

// Connects `stream` to `remote`, from `local` unless it is ACE_Addr::sap_any, within `timeout`,
// giving up as soon as `cancelled` says so (it is asked at least every kCancelCheckMs). 0, or -1
// with errno set: ETIME when the time ran out, ECANCELED when cancelled, else the connect's own
// error. The stream is left in blocking mode, and closed on failure.
//
// Threads: `cancelled` is called on the calling thread.
int connect_stream(ACE_SOCK_Stream& stream, const ACE_INET_Addr& remote,
                   const ACE_Time_Value& timeout, const ACE_Addr& local, int reuse_addr,
                   const std::function<bool()>& cancelled);

// Waits until `events` are ready on `handle`, `deadline_ms` (the monotonic clock) passes (false,
// errno ETIME) or `cancelled` says so (false, errno ECANCELED).
bool wait_ready_unless(int handle, short events, int64_t deadline_ms,
                       const std::function<bool()>& cancelled);

}  // namespace com::zarq::kvr::gateway::platform

#endif
