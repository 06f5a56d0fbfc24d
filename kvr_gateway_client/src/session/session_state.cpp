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

ACE_Time_Value from_us(int64_t us) {
  return ACE_Time_Value(static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000));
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

void LinkHeard::Set(uint64_t link, const ACE_Time_Value& time) {
  us_.store(static_cast<int64_t>(time.sec()) * 1000000 + time.usec(), std::memory_order_relaxed);
  // Released after the time: whoever finds `link` here finds its time too.
  link_.store(link, std::memory_order_release);
}

bool LinkHeard::Of(uint64_t link, ACE_Time_Value* time) const {
  if (link_.load(std::memory_order_acquire) != link) return false;
  *time = from_us(us_.load(std::memory_order_relaxed));
  return true;
}

ACE_Time_Value LinkHeard::Last() const { return from_us(us_.load(std::memory_order_relaxed)); }

}  // namespace detail

}  // namespace com::zarq::kvr::gateway
