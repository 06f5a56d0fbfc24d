#ifndef KVR_PYTHON_JSON_WIRE_FIELDS_H
#define KVR_PYTHON_JSON_WIRE_FIELDS_H

#include <cstddef>
#include <cstdint>

namespace com::zarq::kvr::python {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "fixed-width numbers are copied from the wire's little-endian bytes as they are");

// The wire types of protobuf's encoding.
enum class WireType : uint8_t {
  kVarint = 0,
  kFixed64 = 1,
  kLength = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5
};

// One field of a serialized message: its number, wire type and value (a varint or fixed number
// in `number_value`, the bytes of a length-delimited one at `bytes`).
struct WireField {
  uint32_t number = 0;
  WireType type = WireType::kVarint;
  uint64_t number_value = 0;
  const char* bytes = nullptr;
  size_t size = 0;
};

// Reads the fields of serialized bytes front to back; a group is read whole, and given as a field
// of type kStartGroup without its content. Every read stays inside the bytes: a field cut short
// or of no known wire type ends the reading as malformed.
class WireFields {
 public:
  WireFields(const char* begin, const char* end) : at_(begin), end_(end) {}

  // The next field into `field`; false at the end or on malformed bytes (malformed() tells).
  bool Next(WireField* field);
  bool malformed() const { return malformed_; }
  // The number of the field Next would read, 0 at the end or when malformed; reads nothing.
  uint32_t PeekNumber() const;

  // The varint at `*at`, moving `*at` past it; false when it runs past `end` or beyond 10 bytes.
  // (A varint of one byte, most tags and small numbers, costs no loop.)
  static bool ReadVarint(const char** at, const char* end, uint64_t* value) {
    if (*at < end && static_cast<uint8_t>(**at) < 0x80) {
      *value = static_cast<uint8_t>(*(*at)++);
      return true;
    }
    return ReadLongVarint(at, end, value);
  }

 private:
  static bool ReadLongVarint(const char** at, const char* end, uint64_t* value);
  // The value of `field`, whose tag was just read.
  bool ReadValue(WireField* field);
  // Past the end of the group `number` opened just before, `depth` groups deep.
  bool SkipGroup(uint32_t number, int depth);

  const char* at_;
  const char* end_;
  bool malformed_ = false;
};

}  // namespace com::zarq::kvr::python

#endif
