/*
 * Connects an ACE stream with a non-blocking connect, then polls for writability in slices,
 * checking cancellation and a monotonic deadline before each; SO_ERROR gives the result, and
 * blocking mode returns on success.
 */
#include "platform/socket_connect.h"

#include <ace/ACE.h>
#include <ace/SOCK_Connector.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"

namespace com::zarq::kvr::gateway::platform {

bool wait_ready_unless(int handle, short events, int64_t deadline_ms,
                       const std::function<bool()>& cancelled) {
  for (;;) {
    if (cancelled && cancelled()) {
      errno = ECANCELED;
      return false;
    }
    const int64_t left = deadline_ms - monotonic_ms();
    if (left <= 0) {
      errno = ETIME;
      return false;
    }
    pollfd p{handle, events, 0};
    // Slices bound the gap between cancellation checks: 250 ms left polls 100, 100, then 50.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kCancelCheckMs)));
    if (n > 0) return true;
    // A signal or an empty slice loops back to the checks.
    if (n < 0 && errno != EINTR) return false;
  }
}

int connect_stream(ACE_SOCK_Stream& stream, const ACE_INET_Addr& remote,
                   const ACE_Time_Value& timeout, const ACE_Addr& local, int reuse_addr,
                   const std::function<bool()>& cancelled) {
  // Fixed before connecting, so the connect's own time counts too.
  const int64_t deadline = monotonic_ms() + static_cast<int64_t>(timeout.msec());
  // A zero time-out makes the connect non-blocking: it is waited for here, in slices.
  ACE_SOCK_Connector connector;
  ACE_Time_Value no_wait = ACE_Time_Value::zero;
  if (connector.connect(stream, remote, &no_wait, local, reuse_addr) == 0) {
    ACE::clr_flags(stream.get_handle(), ACE_NONBLOCK);
    return 0;
  }
  if (errno != EWOULDBLOCK && errno != EINPROGRESS) {
    // close may overwrite errno, so it is saved first.
    const int error = errno;
    stream.close();
    errno = error;
    return -1;
  }
  const int handle = stream.get_handle();
  int error = 0;
  if (wait_ready_unless(handle, POLLOUT, deadline, cancelled)) {
    socklen_t size = sizeof error;
    // SO_ERROR holds the asynchronous connect's outcome; 0 means connected.
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  } else {
    error = errno;
  }
  if (error != 0) {
    stream.close();
    errno = error;
    return -1;
  }
  ACE::clr_flags(handle, ACE_NONBLOCK);
  return 0;
}

}  // namespace com::zarq::kvr::gateway::platform
