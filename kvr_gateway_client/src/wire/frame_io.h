#ifndef KVR_WIRE_FRAME_IO_H
#define KVR_WIRE_FRAME_IO_H

#include "kvr_gateway/vantrel_message.h"
#include "wire/connection_wrapper.h"

namespace com::zarq::kvr::gateway {

// The frame's prefix: its mark and its total length, read first to learn the rest.
constexpr unsigned kFramePrefixLength = 8;

// Whether a total length read from a prefix may be received.
constexpr bool is_receivable_frame_length(int len) {
  return len <= VantrelMessage::MAX_LENGTH && len >= VantrelMessage::MIN_LENGTH + 8;
}

// Reads one frame from `connection` into `buf` (MAX_LENGTH bytes) and its length into `len`.
// A length outside the rule marks the stream invalid and gives ERR_INVALID_PACKET_LENGTH; a body
// that does not follow its prefix in time leaves a stream that cannot be read on, so it is marked
// invalid too. `discovery` names the connection of the discovery exchange, which asks for no
// relogin.
int receive_frame(ConnectionWrapper& connection, char* buf, int& len, unsigned timeout_s,
                  bool discovery);

// Whether the next frame is read ahead whole, so that receiving it waits for nothing.
bool next_frame_buffered(const ConnectionWrapper& connection);

// Encodes `message` and sends it on `connection`: as a request on link *link
// (ConnectionWrapper::SendRequest) when `link` is given, else as a session frame (a login's own
// frame, a heartbeat) on whatever link is connected. The message stays with the caller. 0,
// ERR_NULL_MESSAGE for a null message, or the code of the codec or of the send.
int send_frame(ConnectionWrapper& connection, const VantrelMessage* message, unsigned timeout_s,
               uint64_t* link);

}  // namespace com::zarq::kvr::gateway

#endif
