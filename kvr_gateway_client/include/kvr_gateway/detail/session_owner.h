#ifndef KVR_GATEWAY_DETAIL_SESSION_OWNER_H
#define KVR_GATEWAY_DETAIL_SESSION_OWNER_H

#include <cstdint>

#include "kvr_gateway/export.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

// What the session needs of the client that owns it; the client implements it. The session
// calls nothing else upward. Internal: installed only because KvrGatewayClient derives from it.
class KVR_EXPORT SessionOwner {
 public:
  virtual ~SessionOwner() = default;

  // One whole frame as read from the data connection, on the receive thread. The frame must be
  // decoded before the call returns: the buffer is reused for the next frame.
  virtual void DecodeMessage(const char* frame, int length) = 0;

  // Sends every saved subscription again, on the thread of the data login that just
  // succeeded. 0, or a negative code (-2107 when the server refused one).
  virtual int RedoSubscribe() = 0;

  // Messages waiting for the dispatch stage, shown in the receive thread's traffic log.
  virtual uint64_t dispatch_queue_count() const = 0;
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
