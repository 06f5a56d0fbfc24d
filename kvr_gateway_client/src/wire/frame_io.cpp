#include "wire/frame_io.h"

#include <cstring>
#include <memory>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "wire/big_endian.h"

namespace com::zarq::kvr::gateway {

int receive_frame(ConnectionWrapper& connection, char* buf, int& len, unsigned timeout_s,
                  bool discovery) {
  if (buf == nullptr) {
    error_print("invalid receive buffer, %s(%d)", __FILE__, __LINE__);
    return ERR_OUT_OF_MEMORY;
  }
  int ret = connection.Receive(buf, kFramePrefixLength, timeout_s, true);
  if (ret != KVR_SUCCESS) {
    if (ret != ERR_RECV_TIMEOUT && ret != ERR_LINK_INVALID) {
      error_print("receive message header failed! ret=%d", ret);
    }
    return ret;
  }
  len = static_cast<int32_t>(get_be32(buf + VantrelMessage::INT_BYTE_LENGTH));
  if (!is_receivable_frame_length(len)) {
    error_print("invalid len size[%d] > max[%d]!!!!!\n", len, VantrelMessage::MAX_LENGTH);
    connection.SetStreamInvalid(false);
    return ERR_INVALID_PACKET_LENGTH;
  }
  // Only this frame's length is cleared; the prefix stays at the start.
  std::memset(buf + kFramePrefixLength, 0, static_cast<size_t>(len) - kFramePrefixLength);
  ret = connection.Receive(buf + kFramePrefixLength,
                           static_cast<unsigned>(len) - kFramePrefixLength, timeout_s, !discovery);
  if (ret != KVR_SUCCESS && ret != ERR_RECV_TIMEOUT && ret != ERR_LINK_INVALID) {
    error_print("receive message body failed! ret=%d", ret);
  }
  if (ret == ERR_RECV_TIMEOUT) {
    // The prefix is taken and its body did not come: whatever the stream brings next is the
    // middle of this frame, so the stream cannot be read on. (The discovery connection is
    // closed after its one exchange anyway and asks for no relogin.)
    error_print("receive message body timed out after its prefix, len[%d]", len);
    connection.SetStreamInvalid(discovery);
  }
  return ret;
}

bool next_frame_buffered(const ConnectionWrapper& connection) {
  const char* ahead = nullptr;
  const size_t size = connection.Ahead(&ahead);
  if (size < kFramePrefixLength) return false;
  const auto len = static_cast<int32_t>(get_be32(ahead + VantrelMessage::INT_BYTE_LENGTH));
  return is_receivable_frame_length(len) && static_cast<size_t>(len) <= size;
}

int send_frame(ConnectionWrapper& connection, const VantrelMessage* message, unsigned timeout_s,
               uint64_t* link) {
  if (message == nullptr) return ERR_NULL_MESSAGE;
  char* frame = nullptr;
  const int ret = message->Encode(frame);
  std::unique_ptr<char[]> owned(frame);
  if (ret != KVR_SUCCESS) return ret;
  const unsigned len = get_be32(frame + VantrelMessage::INT_BYTE_LENGTH);
  return link != nullptr ? connection.SendRequest(frame, len, timeout_s, link)
                         : connection.Send(frame, len, timeout_s);
}

}  // namespace com::zarq::kvr::gateway
