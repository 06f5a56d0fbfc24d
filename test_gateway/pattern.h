#ifndef KVR_TEST_GATEWAY_PATTERN_H
#define KVR_TEST_GATEWAY_PATTERN_H

#include <cstdint>
#include <string>

namespace kvr_test_gateway {

// The bytes the gateway sends for "send-bytes": position-dependent and not periodic at any
// power of two, so a lost, repeated or reordered chunk shows.
inline char pattern_byte(uint64_t i) {
  return static_cast<char>(((i * 2654435761u) >> 13) ^ (i >> 16));
}

inline std::string pattern_bytes(uint64_t n) {
  std::string out(n, '\0');
  for (uint64_t i = 0; i < n; ++i) out[i] = pattern_byte(i);
  return out;
}

// 64-bit FNV-1a, which the gateway reports for every byte range it reads.
inline uint64_t fnv1a(const char* data, uint64_t n, uint64_t hash = 14695981039346656037ull) {
  for (uint64_t i = 0; i < n; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace kvr_test_gateway

#endif
