#include "session/session_state.h"

#include <new>

#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "platform/host.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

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
      sender_id(make_sender_id()),
      receive_buffer(new (std::nothrow) char[VantrelMessage::MAX_LENGTH]) {
  // Without the buffer every read fails with its own line and -2120.
  if (receive_buffer == nullptr) error_print("out of memory! %s[%d]", __FILE__, __LINE__);
}

}  // namespace detail

unsigned property_seconds(const char* name) {
  const int value = get_int_property_value(name);
  return value > 0 ? static_cast<unsigned>(value) : 0;
}

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
