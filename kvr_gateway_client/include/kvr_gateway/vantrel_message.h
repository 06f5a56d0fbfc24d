#ifndef KVR_GATEWAY_VANTREL_MESSAGE_H
#define KVR_GATEWAY_VANTREL_MESSAGE_H

#include <cstdint>

#include "kvr_gateway/export.h"

namespace google {
namespace protobuf {
class Arena;
}  // namespace protobuf
}  // namespace google

namespace com {
namespace zarq {
namespace kvr {
namespace vantrel {
namespace model {
class MessageHeader;
class MessageBody;
}  // namespace model
}  // namespace vantrel
}  // namespace kvr
}  // namespace zarq
}  // namespace com

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

// One message and the frame that carries it. The frame, all integers big-endian:
//   mark "KVR:" (4) | total length (int32) | version (int16) | header length H (int16)
//   | MessageHeader (H) | MessageBody (B, absent when 0) | check code (uint32)
// so that total length = 16 + H + B. The message owns its header and body, unless they were
// decoded onto an arena.
class KVR_EXPORT VantrelMessage {
 public:
  using MessageHeader = vantrel::model::MessageHeader;
  using MessageBody = vantrel::model::MessageBody;

  static constexpr char BEGIN_STRING[4] = {'K', 'V', 'R', ':'};
  static constexpr int16_t VER_VERSION = 20;
  static constexpr int MIN_LENGTH = 16;
  static constexpr int MAX_LENGTH = 33554432;
  static constexpr int INT_BYTE_LENGTH = 4;
  static constexpr int SHORT_BYTE_LENGTH = 2;
  static constexpr int HEARTBEAT_MESSAGE_CLASS = 1000;
  static constexpr int BUSINESS_MESSAGE_CLASS = 2000;

  explicit VantrelMessage(bool is_check);
  VantrelMessage(const VantrelMessage& other);
  VantrelMessage& operator=(const VantrelMessage& other);
  virtual ~VantrelMessage();

  // Writes one frame into a new array owned by `out` (released with delete[]); whatever `out`
  // held before is released first. The frame is sized from the header and body as they are
  // now, and a header above 32767 bytes is refused before anything is written.
  // 0, or -2112 (no header), -2114, -2115, -2120.
  int Encode(char*& out) const;

  // Parses one frame from `buf`. On failure the message is left as it was.
  // 0, or -2116, -2117, -2118, -2120.
  int Decode(const char* buf, int len);
  // As Decode, with the header and body made on `arena`: they then belong to the arena, which
  // must outlive their use, and the message never deletes them (neither when they are replaced
  // nor when it is destroyed). Saves the allocations of a frame for a caller that reuses the
  // arena.
  int Decode(const char* buf, int len, google::protobuf::Arena* arena);

  // 16 + serialized header size + serialized body size; -2112 without a header.
  int length() const;
  void calc_check_code();

  void message_mark(char*& out) const;
  void set_message_mark(const char* mark);
  int message_length() const { return message_length_; }
  void set_message_length(int length) { message_length_ = length; }
  int version() const { return version_; }
  void set_version(int version) { version_ = static_cast<int16_t>(version); }
  int header_length() const { return header_length_; }
  void set_header_length(int length) { header_length_ = static_cast<int16_t>(length); }

  MessageHeader* message_header() { return header_; }
  MessageHeader* header() { return header_; }
  const MessageHeader* const_message_header() const { return header_; }
  MessageBody* message_body() { return body_; }
  MessageBody* body() { return body_; }
  const MessageBody* const_message_body() const { return body_; }
  // Both take ownership and release what they replace (unless it lives on an arena); the
  // message length is left alone.
  void set_message_header(MessageHeader* header);
  void set_message_body(MessageBody* body);

  unsigned check_code() const { return check_code_; }
  void set_check_code(unsigned code) { check_code_ = code; }
  bool is_check() const { return is_check_; }
  void set_is_check(bool is_check) { is_check_ = is_check; }

 private:
  void CopyFrom(const VantrelMessage& other);

  char message_mark_[4];
  int32_t message_length_;
  int16_t version_;
  int16_t header_length_;
  MessageHeader* header_;
  MessageBody* body_;
  uint32_t check_code_;
  bool is_check_;
  bool header_on_arena_ = false;
  bool body_on_arena_ = false;
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
