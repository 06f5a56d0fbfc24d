/*
 * Reads protobuf's serialized fields without a descriptor: Next reads a tag, then the value by its
 * wire type or a whole group, skipped, and moves the shared position at_ past it. Any failure sets
 * malformed_, which stays set, so every later Next and PeekNumber call gives up at once.
 */
#include "json/wire_fields.h"

#include <cstring>

namespace com::zarq::kvr::python {

namespace {

// Groups inside groups: a bound, so that bytes made to nest without end cannot run deep.
constexpr int kMaxGroupDepth = 100;

// The 7-bit groups of the little-endian bytes of `word`, high bits left out, joined into one
// number.
uint64_t join_groups(uint64_t word) {
  // Each step joins neighbouring lanes: pairs of 7-bit groups become 14 bits, then 28, then 56;
  // bytes 0x96 0x01 give 0x16 | 0x01 << 7 = 150.
  word = ((word & 0x7F007F007F007F00ULL) >> 1) | (word & 0x007F007F007F007FULL);
  word = ((word & 0x3FFF00003FFF0000ULL) >> 2) | (word & 0x00003FFF00003FFFULL);
  return ((word & 0x0FFFFFFF00000000ULL) >> 4) | (word & 0x000000000FFFFFFFULL);
}

bool read_tag(const char** at, const char* end, uint32_t* number, WireType* type) {
  uint64_t tag;
  // Tags above 32 bits or with field number 0 fail here; wire types 6 and 7 pass here but fail
  // later in ReadValue.
  if (!WireFields::ReadVarint(at, end, &tag) || tag > UINT32_MAX || (tag >> 3) == 0) return false;
  *number = static_cast<uint32_t>(tag >> 3);
  *type = static_cast<WireType>(tag & 7);
  return true;
}

}  // namespace

bool WireFields::ReadLongVarint(const char** at, const char* end, uint64_t* value) {
  const auto* p = reinterpret_cast<const uint8_t*>(*at);
  const auto* const stop = reinterpret_cast<const uint8_t*>(end);
  uint64_t result = 0;
  int shift = 0;
  if (stop - p >= 8) {
    // Eight bytes at once: the varint ends at the first byte without its high bit.
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const uint64_t last_bytes = ~word & 0x8080808080808080ULL;
    if (last_bytes != 0) {
      // For a two-byte varint the terminating byte's bit 15 is the lowest set, so bits is 16, the
      // low 16 bits are joined and *at moves by 2; at 64 the mask's shift would be undefined, so
      // the word is used whole.
      const int bits = __builtin_ctzll(last_bytes) + 1;  // a multiple of 8
      *value = join_groups(bits == 64 ? word : word & ((uint64_t{1} << bits) - 1));
      *at += bits / 8;
      return true;
    }
    // Eight continuing bytes give 56 bits; the loop takes bits 56 to 63 from two more bytes and
    // fails past ten.
    result = join_groups(word);
    p += 8;
    shift = 56;
  }
  for (; shift < 64 && p < stop; shift += 7) {
    const uint8_t byte = *p++;
    result |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) {
      *at = reinterpret_cast<const char*>(p);
      *value = result;
      return true;
    }
  }
  return false;
}

bool WireFields::Next(WireField* field) {
  // Reaching end_ exactly is the normal end and leaves malformed_ clear.
  if (malformed_ || at_ == end_) return false;
  if (read_tag(&at_, end_, &field->number, &field->type) &&
      (field->type == WireType::kStartGroup ? SkipGroup(field->number, 1) : ReadValue(field))) {
    return true;
  }
  malformed_ = true;
  return false;
}

uint32_t WireFields::PeekNumber() const {
  if (malformed_) return 0;
  const char* at = at_;
  uint32_t number;
  WireType type;
  return at < end_ && read_tag(&at, end_, &number, &type) ? number : 0;
}

bool WireFields::ReadValue(WireField* field) {
  switch (field->type) {
    case WireType::kVarint:
      return ReadVarint(&at_, end_, &field->number_value);
    case WireType::kFixed64:
    case WireType::kFixed32: {
      const size_t width = field->type == WireType::kFixed64 ? 8 : 4;
      if (static_cast<size_t>(end_ - at_) < width) return false;
      uint64_t value = 0;
      // A fixed32 fills only the low half of the zeroed value, which holds on a little-endian
      // machine only.
      std::memcpy(&value, at_, width);
      at_ += width;
      field->number_value = value;
      return true;
    }
    case WireType::kLength: {
      uint64_t size;
      // Checked before at_ moves, so an oversized length fails rather than reading past end_.
      if (!ReadVarint(&at_, end_, &size) || size > static_cast<uint64_t>(end_ - at_)) return false;
      field->bytes = at_;
      field->size = static_cast<size_t>(size);
      at_ += size;
      return true;
    }
    default:
      return false;
  }
}

bool WireFields::SkipGroup(uint32_t number, int depth) {
  if (depth > kMaxGroupDepth) return false;
  WireField inner;
  for (;;) {
    if (!read_tag(&at_, end_, &inner.number, &inner.type)) return false;
    // Only the end tag with the opening number closes the group; running out of bytes fails in
    // read_tag.
    if (inner.type == WireType::kEndGroup) return inner.number == number;
    if (inner.type == WireType::kStartGroup) {
      if (!SkipGroup(inner.number, depth + 1)) return false;
    } else if (!ReadValue(&inner)) {
      return false;
    }
  }
}

}  // namespace com::zarq::kvr::python
