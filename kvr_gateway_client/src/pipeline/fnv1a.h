#ifndef KVR_PIPELINE_FNV1A_H
#define KVR_PIPELINE_FNV1A_H

#include <cstdint>
#include <string>

namespace com::zarq::kvr::gateway {

// 64-bit FNV-1a of the bytes of `text`; the empty text gives the offset basis.
inline uint64_t fnv1a_64(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace com::zarq::kvr::gateway

#endif
