/*
 * Encodes a VantrelMessage into its frame and decodes one back: a big-endian prefix (mark, total
 * length, version, header length), the serialized protobuf header, an optional body, then a 32-bit
 * check code. Encode sizes the frame with frame_size, which leaves each part's serialized size
 * cached for the writes that follow. Decode lets locate_frame_parts find the parts, parses them on
 * the heap or on a caller's arena, and changes the message only once all of them have parsed. Heap
 * parts are owned and deleted by the message; parts on an arena are only forgotten, as the two
 * on-arena flags record.
 */
#include "kvr_gateway/vantrel_message.h"

#include <google/protobuf/arena.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "process/log/out_of_memory.h"
#include "wire/big_endian.h"
#include "wire/frame_parts.h"

namespace com::zarq::kvr::gateway {

namespace {

// The header length field is a signed 16-bit value, so no header longer than 32767 bytes can be
// written.
constexpr size_t kMaxHeaderLength = std::numeric_limits<int16_t>::max();

// Serialized size of the frame around `header` and `body` (body may be null), or a negative
// code when it cannot be written: ERR_SERIALIZE_HEADER for a header too long for its 16-bit field,
// ERR_SERIALIZE_BODY for a frame too long for its 32-bit field.
int64_t frame_size(const VantrelMessage::MessageHeader& header,
                   const VantrelMessage::MessageBody* body) {
  const size_t h = header.ByteSizeLong();
  if (h > kMaxHeaderLength) {
    return ERR_SERIALIZE_HEADER;
  }
  const size_t b = body != nullptr ? body->ByteSizeLong() : 0;
  // Summed in 64 bits so that a large body cannot wrap before it is compared with the 32-bit
  // length field's limit.
  const uint64_t total = static_cast<uint64_t>(VantrelMessage::MIN_LENGTH) + h + b;
  if (total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    error_print("body SerializeToArray failed!!!");
    return ERR_SERIALIZE_BODY;
  }
  return static_cast<int64_t>(total);
}

}  // namespace

// Namespace-scope definitions of the static constexpr members; under C++17, which the nested
// namespace syntax needs, those members are already inline.
constexpr char VantrelMessage::BEGIN_STRING[4];
constexpr int16_t VantrelMessage::VER_VERSION;
constexpr int VantrelMessage::MIN_LENGTH;
constexpr int VantrelMessage::MAX_LENGTH;
constexpr int VantrelMessage::INT_BYTE_LENGTH;
constexpr int VantrelMessage::SHORT_BYTE_LENGTH;
constexpr int VantrelMessage::HEARTBEAT_MESSAGE_CLASS;
constexpr int VantrelMessage::BUSINESS_MESSAGE_CLASS;

// An empty message: no header or body, a length of MIN_LENGTH (the size of a frame with neither),
// and the protocol's mark and version.
VantrelMessage::VantrelMessage(bool is_check)
    : message_length_(MIN_LENGTH),
      version_(VER_VERSION),
      header_length_(0),
      header_(nullptr),
      body_(nullptr),
      check_code_(0),
      is_check_(is_check) {
  std::memcpy(message_mark_, BEGIN_STRING, sizeof(message_mark_));
}

// Mark, version and check code are the protocol's defaults rather than the source's; only
// is_check_, the header and the body are copied, deeply.
VantrelMessage::VantrelMessage(const VantrelMessage& other)
    : message_length_(MIN_LENGTH),
      version_(VER_VERSION),
      header_length_(0),
      header_(nullptr),
      body_(nullptr),
      check_code_(0),
      is_check_(other.is_check_) {
  std::memcpy(message_mark_, BEGIN_STRING, sizeof(message_mark_));
  CopyFrom(other);
}

VantrelMessage& VantrelMessage::operator=(const VantrelMessage& other) {
  if (this != &other) {
    std::memcpy(message_mark_, BEGIN_STRING, sizeof(message_mark_));
    version_ = VER_VERSION;
    check_code_ = 0;
    is_check_ = other.is_check_;
    CopyFrom(other);
  }
  return *this;
}

VantrelMessage::~VantrelMessage() {
  if (!header_on_arena_) delete header_;
  if (!body_on_arena_) delete body_;
}

void VantrelMessage::CopyFrom(const VantrelMessage& other) {
  // Copies are made before anything is released, so a failed copy leaves this message whole.
  std::unique_ptr<MessageHeader> header(other.header_ != nullptr ? new MessageHeader(*other.header_)
                                                                 : nullptr);
  std::unique_ptr<MessageBody> body(other.body_ != nullptr ? new MessageBody(*other.body_)
                                                           : nullptr);
  set_message_header(header.release());
  set_message_body(body.release());
  const size_t b = body_ != nullptr ? body_->ByteSizeLong() : 0;
  message_length_ = static_cast<int32_t>(MIN_LENGTH + header_length_ + b);
}

// Recomputed from the current header and body on each call, so later changes to them count, unlike
// message_length_.
int VantrelMessage::length() const {
  if (header_ == nullptr) {
    error_print("invalid message header!");
    return ERR_INVALID_HEADER;
  }
  const size_t b = body_ != nullptr ? body_->ByteSizeLong() : 0;
  return static_cast<int>(MIN_LENGTH + header_->ByteSizeLong() + b);
}

void VantrelMessage::calc_check_code() { check_code_ = 0; }

// Frees whatever `out` held first. The new frame is a new[] array the caller must delete[]; `out`
// points to it before serializing, so the caller frees it on a serialize failure too.
int VantrelMessage::Encode(char*& out) const {
  delete[] out;
  out = nullptr;
  if (header_ == nullptr) {
    error_print("invalid message header!");
    return ERR_INVALID_HEADER;
  }
  const int64_t total = frame_size(*header_, body_);
  if (total < 0) {
    return static_cast<int>(total);
  }
  // frame_size left the serialized sizes cached in both messages.
  const int h = header_->GetCachedSize();
  const int b = body_ != nullptr ? body_->GetCachedSize() : 0;
  char* frame = new (std::nothrow) char[static_cast<size_t>(total)];
  if (frame == nullptr) {
    KVR_LOG_OUT_OF_MEMORY();
    return ERR_OUT_OF_MEMORY;
  }
  out = frame;
  std::memcpy(frame, message_mark_, sizeof(message_mark_));
  // Example layout: a 20-byte header and a 30-byte body put the body at byte 32 and the check code
  // at 62.
  put_be32(frame + kLengthOffset, static_cast<uint32_t>(total));
  put_be16(frame + kVersionOffset, static_cast<uint16_t>(version_));
  put_be16(frame + kHeaderLengthOffset, static_cast<uint16_t>(h));
  auto* at = reinterpret_cast<uint8_t*>(frame + kHeaderOffset);
  // The end returned must match the cached size, or the length fields written above would not
  // describe the frame's bytes.
  if (header_->SerializeWithCachedSizesToArray(at) != at + h) {
    return ERR_SERIALIZE_HEADER;
  }
  at += h;
  if (body_ != nullptr && body_->SerializeWithCachedSizesToArray(at) != at + b) {
    error_print("body SerializeToArray failed!!!");
    return ERR_SERIALIZE_BODY;
  }
  put_be32(frame + kHeaderOffset + h + b, is_check_ ? check_code_ : 0);
  return KVR_SUCCESS;
}

int VantrelMessage::Decode(const char* buf, int len) { return Decode(buf, len, nullptr); }

namespace {

// A header or body being decoded: on the heap, released unless kept, or on an arena.
template <typename Part>
class DecodedPart {
 public:
  // A part on an arena is never deleted here; a heap part is deleted at scope exit unless
  // release() took it first.
  explicit DecodedPart(google::protobuf::Arena* arena)
      : part_(arena != nullptr ? google::protobuf::Arena::CreateMessage<Part>(arena) : new Part()),
        heap_(arena == nullptr) {}
  ~DecodedPart() {
    if (heap_) delete part_;
  }
  DecodedPart(const DecodedPart&) = delete;
  DecodedPart& operator=(const DecodedPart&) = delete;
  Part* get() const { return part_; }
  Part* release() {
    Part* part = part_;
    part_ = nullptr;
    return part;
  }

 private:
  Part* part_;
  bool heap_;
};

}  // namespace

// Faults are reported in a fixed order: buffer and header bounds, then the header's parse, then
// the body bounds, the body's parse, and last the check code. So a header that fails to parse
// gives ERR_PARSE_HEADER even when the body lengths are also wrong.
int VantrelMessage::Decode(const char* buf, int len, google::protobuf::Arena* arena) {
  FrameParts parts;
  const FrameFault fault = locate_frame_parts(buf, len, &parts);
  if (fault == FrameFault::kTooShort) {
    error_print("buf size less than MIN_LENGTH!!");
    return ERR_INVALID_BUFFER;
  }
  if (fault == FrameFault::kHeaderBeyondFrame) {
    error_print("header size exceed!");
    return ERR_INVALID_BUFFER;
  }
  // Allocation while parsing may throw bad_alloc; it becomes ERR_OUT_OF_MEMORY, and DecodedPart
  // frees any heap part already made.
  try {
    DecodedPart<MessageHeader> header(arena);
    const int parsed = parse_frame_header(parts.header, parts.header_length, header.get());
    if (parsed != KVR_SUCCESS) return parsed;
    if (fault == FrameFault::kNegativeBody) {
      error_print("INVALID_VANTREL_MESSAGE_BUF body size < 0!!");
      return ERR_INVALID_BUFFER;
    }
    if (fault == FrameFault::kBodyBeyondFrame) {
      error_print("body exceed buf!!");
      return ERR_INVALID_BUFFER;
    }
    std::optional<DecodedPart<MessageBody>> body;
    if (parts.body_length > 0) {
      body.emplace(arena);
      const int parsed_body =
          parse_frame_body(parts.body, static_cast<int>(parts.body_length), body->get());
      if (parsed_body != KVR_SUCCESS) return parsed_body;
    }
    if (fault == FrameFault::kNoCheckCode) return ERR_INVALID_BUFFER;
    // Every part has parsed by now; any earlier return left the message as it was.
    std::memcpy(message_mark_, buf, sizeof(message_mark_));
    message_length_ = parts.total;
    version_ = parts.version;
    set_message_header(header.release());
    set_message_body(body.has_value() ? body->release() : nullptr);
    // set_message_header and set_message_body clear the arena flags, so they are set again after
    // those calls.
    header_on_arena_ = arena != nullptr;
    body_on_arena_ = arena != nullptr && body_ != nullptr;
    check_code_ = parts.check_code;
    return KVR_SUCCESS;
  } catch (const std::bad_alloc&) {
    KVR_LOG_OUT_OF_MEMORY();
    return ERR_OUT_OF_MEMORY;
  }
}

void VantrelMessage::message_mark(char*& out) const {
  if (out != nullptr) {
    std::memcpy(out, message_mark_, sizeof(message_mark_));
  }
}

void VantrelMessage::set_message_mark(const char* mark) {
  if (mark != nullptr) {
    std::memcpy(message_mark_, mark, sizeof(message_mark_));
  }
}

// Takes ownership of `header`; the old one is deleted unless it is on an arena or is the same
// pointer. header_length_ is refreshed from the serialized size even when the pointer does not
// change.
void VantrelMessage::set_message_header(MessageHeader* header) {
  if (header != header_) {
    if (!header_on_arena_) delete header_;
    header_ = header;
    header_on_arena_ = false;
  }
  header_length_ = static_cast<int16_t>(header_ != nullptr ? header_->ByteSizeLong() : 0);
}

void VantrelMessage::set_message_body(MessageBody* body) {
  if (body != body_) {
    if (!body_on_arena_) delete body_;
    body_ = body;
    body_on_arena_ = false;
  }
}

}  // namespace com::zarq::kvr::gateway
