#ifndef KVR_PIPELINE_FNV1A_H
#define KVR_PIPELINE_FNV1A_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace com::zarq::kvr::gateway {

// 64-bit FNV-1a of `size` bytes at `data`; no bytes give the offset basis.
inline uint64_t fnv1a_64(const char* data, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

inline uint64_t fnv1a_64(const std::string& text) { return fnv1a_64(text.data(), text.size()); }

}  // namespace com::zarq::kvr::gateway

#endif
