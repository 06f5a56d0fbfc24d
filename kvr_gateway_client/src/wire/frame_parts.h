#ifndef KVR_WIRE_FRAME_PARTS_H
#define KVR_WIRE_FRAME_PARTS_H

#include <cstdint>

#include "kvr_gateway/vantrel_message.h"

namespace com::zarq::kvr::gateway {

// Where the prefix's fields and the header lie in a frame.
constexpr int kLengthOffset = 4;
constexpr int kVersionOffset = 8;
constexpr int kHeaderLengthOffset = 10;
constexpr int kHeaderOffset = 12;

// The first check of a frame's lengths that fails, in the order VantrelMessage::Decode makes
// them (it parses the header between the second and the third).
enum class FrameFault {
  kNone,
  kTooShort,           // no buffer, or shorter than MIN_LENGTH
  kHeaderBeyondFrame,  // a negative header length, or no byte after the header
  kNegativeBody,       // the total length leaves less than nothing for the body
  kBodyBeyondFrame,    // a body that does not end before the frame does
  kNoCheckCode,        // no room for the check code after the body
};

// Where the parts of one frame lie, as far as its lengths were found to hold.
struct FrameParts {
  int32_t total = 0;
  int16_t version = 0;
  const char* header = nullptr;
  int header_length = 0;
  const char* body = nullptr;
  int64_t body_length = 0;  // 0: the frame has no body
  uint32_t check_code = 0;
};

// Reads the lengths of the frame in `buf` (`len` bytes) without parsing anything and without a
// log line; `parts` holds what was found before the first fault.
FrameFault locate_frame_parts(const char* buf, int len, FrameParts* parts);

// Parse a frame's header or body bytes, with the error line of VantrelMessage::Decode when they
// do not parse: 0, or ERR_PARSE_HEADER / ERR_PARSE_BODY.
int parse_frame_header(const char* bytes, int length, VantrelMessage::MessageHeader* header);
int parse_frame_body(const char* bytes, int length, VantrelMessage::MessageBody* body);

}  // namespace com::zarq::kvr::gateway

#endif
