#include "session/session_state.h"

#include "platform/host.h"

namespace com::zarq::kvr::gateway {

namespace {

// The system call fills a 64-byte buffer, NUL included.
constexpr size_t kMaxHostNameLength = 63;

std::string make_sender_id() {
  return platform::host_name().substr(0, kMaxHostNameLength) + "_" +
         std::to_string(platform::process_id());
}

}  // namespace

namespace detail {

SessionState::SessionState(NetWrapper* session, bool ssl)
    : relogin_requester(session),
      // Only the data stream is logged in again: a discovery connection that fails says so
      // through its login's result, and must not drop a data stream that runs.
      discovery_connection(std::make_unique<ConnectionWrapper>(nullptr, ssl)),
      data_connection(std::make_unique<ConnectionWrapper>(&relogin_requester, false)),
      using_ssl(ssl),
      sender_id(make_sender_id()) {}

}  // namespace detail

}  // namespace com::zarq::kvr::gateway
