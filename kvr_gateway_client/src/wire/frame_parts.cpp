/*
 * Finds where a frame's prefix fields, header, body and check code lie from its length fields
 * alone, stopping at the first that does not fit, so that the decoder can report faults in its own
 * order. The two parse helpers wrap protobuf parsing of those bytes with the decoder's error lines
 * and codes.
 */
#include "wire/frame_parts.h"

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "wire/big_endian.h"

namespace com::zarq::kvr::gateway {

FrameFault locate_frame_parts(const char* buf, int len, FrameParts* parts) {
  if (buf == nullptr || len < VantrelMessage::MIN_LENGTH) return FrameFault::kTooShort;
  parts->total = static_cast<int32_t>(get_be32(buf + kLengthOffset));
  parts->version = static_cast<int16_t>(get_be16(buf + kVersionOffset));
  const int16_t h = static_cast<int16_t>(get_be16(buf + kHeaderLengthOffset));
  // The header runs from byte 12 to 11 + h, and at least one byte must follow it: h = 20 needs len
  // of 33 or more.
  if (h < 0 || kHeaderOffset + h >= len) return FrameFault::kHeaderBeyondFrame;
  parts->header = buf + kHeaderOffset;
  parts->header_length = h;
  // The body gets what the total length leaves after the header and the fixed bytes counted in
  // MIN_LENGTH; 64 bits keep the subtraction from wrapping.
  const int64_t b = int64_t{parts->total} - h - VantrelMessage::MIN_LENGTH;
  if (b < 0) return FrameFault::kNegativeBody;
  const int64_t body_offset = kHeaderOffset + h;
  // An empty body is not checked against len; a non-empty one must, like the header, end before
  // the frame does.
  if (b > 0 && body_offset + b >= len) return FrameFault::kBodyBeyondFrame;
  parts->body = buf + body_offset;
  parts->body_length = b;
  const int64_t check_offset = body_offset + b;
  if (check_offset + VantrelMessage::INT_BYTE_LENGTH > len) return FrameFault::kNoCheckCode;
  parts->check_code = get_be32(buf + check_offset);
  return FrameFault::kNone;
}

int parse_frame_header(const char* bytes, int length, VantrelMessage::MessageHeader* header) {
  if (header->ParseFromArray(bytes, length)) return KVR_SUCCESS;
  error_print("header ParseFromArray failed!");
  return ERR_PARSE_HEADER;
}

int parse_frame_body(const char* bytes, int length, VantrelMessage::MessageBody* body) {
  if (body->ParseFromArray(bytes, length)) return KVR_SUCCESS;
  error_print("body ParseFromArray faiuled!!");
  return ERR_PARSE_BODY;
}

}  // namespace com::zarq::kvr::gateway
