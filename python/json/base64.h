#ifndef KVR_PYTHON_JSON_BASE64_H
#define KVR_PYTHON_JSON_BASE64_H

#include <cstddef>
#include <string>

namespace com::zarq::kvr::python {

// RFC 4648 base64 with the standard alphabet and '=' padding, no line breaks.
std::string encode_base64(const std::string& bytes);

// The length of the base64 text of `size` bytes.
constexpr size_t base64_length(size_t size) { return (size + 2) / 3 * 4; }

// Writes the base64 text of `size` bytes at `out` (base64_length(size) bytes of room) and
// returns the end of what it wrote.
char* write_base64(const char* bytes, size_t size, char* out);

}  // namespace com::zarq::kvr::python

#endif
