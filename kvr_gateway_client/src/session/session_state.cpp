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

SessionState::SessionState(bool ssl)
    :  // Only the data stream is logged in again: a discovery connection that fails says so
      // through its login's result, and must not drop a data stream that runs.
      discovery_connection(std::make_unique<ConnectionWrapper>(nullptr, ssl)),
      data_connection(std::make_unique<ConnectionWrapper>(&relogin_requester, false)),
      using_ssl(ssl),
      sender_id(make_sender_id()) {}

ACE_Time_Value SessionState::last_receive() const {
  const int64_t us = last_receive_us.load();
  return ACE_Time_Value(static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000));
}

void SessionState::set_last_receive(const ACE_Time_Value& time) {
  // Read by the heartbeat thread for its time-out; nothing else is ordered by it.
  last_receive_us.store(static_cast<int64_t>(time.sec()) * 1000000 + time.usec(),
                        std::memory_order_relaxed);
}

}  // namespace detail

}  // namespace com::zarq::kvr::gateway
