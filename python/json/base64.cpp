/*
 * Encodes bytes as base64 text. write_base64 turns every three bytes into four characters in
 * caller-provided room, and pads a one- or two-byte tail with '='. encode_base64 sizes a string
 * with base64_length and then writes into it.
 */
#include "json/base64.h"

#include <cstdint>

namespace com::zarq::kvr::python {

char* write_base64(const char* bytes, size_t size, char* out) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *out++ = kAlphabet[group >> 18];
    *out++ = kAlphabet[(group >> 12) & 0x3F];
    *out++ = kAlphabet[(group >> 6) & 0x3F];
    *out++ = kAlphabet[group & 0x3F];
  }
  const size_t rest = size - i;
  if (rest > 0) {
    // With one byte left, only its top bits count. For example, 0xFF makes group 0xFF0000, which
    // gives indices 63 and 48, then "==".
    const uint32_t group = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
    *out++ = kAlphabet[group >> 18];
    *out++ = kAlphabet[(group >> 12) & 0x3F];
    *out++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    *out++ = '=';
  }
  return out;
}

std::string encode_base64(const std::string& bytes) {
  std::string text(base64_length(bytes.size()), '\0');
  // The string already has exactly base64_length characters, so the end pointer returned is not
  // needed.
  write_base64(bytes.data(), bytes.size(), &text[0]);
  return text;
}

}  // namespace com::zarq::kvr::python
