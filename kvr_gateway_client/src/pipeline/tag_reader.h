#ifndef KVR_PIPELINE_TAG_READER_H
#define KVR_PIPELINE_TAG_READER_H

#include <cstddef>
#include <cstdint>

namespace com::zarq::kvr::gateway {

// Reads protobuf's wire format field by field, as the parser takes it apart (the same limits
// on tags, varints and lengths), without building anything: a few fields of a message are read
// for the price of walking over the others. Groups are not read: a reader meeting one reports
// the bytes as unreadable, and its caller leaves them to the parser.
class TagReader {
 public:
  static constexpr uint32_t kVarint = 0;
  static constexpr uint32_t kFixed64 = 1;
  static constexpr uint32_t kLengthDelimited = 2;
  static constexpr uint32_t kFixed32 = 5;

  TagReader(const char* data, size_t size)
      : at_(reinterpret_cast<const uint8_t*>(data)), end_(at_ + size) {}

  bool done() const { return at_ == end_; }

  // The next field's number and wire type; false at a tag the parser would refuse (longer than
  // 5 bytes, or of field number 0).
  bool ReadTag(uint32_t* number, uint32_t* wire_type) {
    uint64_t tag = 0;
    if (at_ != end_ && *at_ < 0x80) {
      tag = *at_++;  // the tags of fields below 16
    } else if (!ReadVarintOf(5, &tag)) {
      return false;
    }
    const auto low = static_cast<uint32_t>(tag);  // the parser keeps 32 bits
    *number = low >> 3;
    *wire_type = low & 7;
    return *number != 0;
  }

  // A varint of up to 10 bytes, its value modulo 2^64.
  bool ReadVarint(uint64_t* value) { return ReadVarintOf(10, value); }

  // A length-delimited value: its bytes, which must lie within the reader's.
  bool ReadBytes(const char** data, size_t* size) {
    uint64_t length = 0;
    // The parser takes a size of up to 5 bytes below 2 GiB.
    if (!ReadVarintOf(5, &length) || length > 0x7fffffff ||
        length > static_cast<uint64_t>(end_ - at_)) {
      return false;
    }
    *data = reinterpret_cast<const char*>(at_);
    *size = static_cast<size_t>(length);
    at_ += length;
    return true;
  }

  // Steps over a value of `wire_type`; false when it is malformed or a group.
  bool Skip(uint32_t wire_type) {
    const char* data = nullptr;
    size_t size = 0;
    switch (wire_type) {
      case kVarint:
        return SkipVarint();
      case kFixed64:
        return Advance(8);
      case kLengthDelimited:
        return ReadBytes(&data, &size);
      case kFixed32:
        return Advance(4);
      default:
        return false;
    }
  }

 private:
  // Steps over a varint of up to 10 bytes without computing it.
  bool SkipVarint() {
    const uint8_t* limit = end_ - at_ > 10 ? at_ + 10 : end_;
    for (const uint8_t* p = at_; p != limit; ++p) {
      if (*p < 0x80) {
        at_ = p + 1;
        return true;
      }
    }
    return false;
  }

  bool ReadVarintOf(int max_bytes, uint64_t* value) {
    if (at_ != end_ && *at_ < 0x80) {
      *value = *at_++;
      return true;
    }
    uint64_t result = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (at_ == end_) return false;
      const uint8_t byte = *at_++;
      result |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
      if (byte < 0x80) {
        *value = result;
        return true;
      }
    }
    return false;
  }

  bool Advance(size_t n) {
    if (static_cast<size_t>(end_ - at_) < n) return false;
    at_ += n;
    return true;
  }

  const uint8_t* at_;
  const uint8_t* end_;
};

}  // namespace com::zarq::kvr::gateway

#endif
