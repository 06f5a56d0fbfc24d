#ifndef KVR_PROCESS_CRYPTO_ENCODE_KEY_H
#define KVR_PROCESS_CRYPTO_ENCODE_KEY_H

#include <cstddef>
#include <string>

namespace com::zarq::kvr::gateway {

// The environment variable that supplies the encode key when the host sets none.
constexpr const char* kEncodeKeyEnvironment = "ZARQ_VANTREL_ENCODE_KEY";

// Ciphertexts of this many bytes or more are refused by the hex encoders.
constexpr size_t kMaxHexCipherBytes = 512;

// Called by init_env: unless the host has set a key with set_encode_key, takes the key from
// ZARQ_VANTREL_ENCODE_KEY (same 16/24/32 length rule). A value of another length is refused
// with an error line that names the length only. Returns whether a key is set afterwards.
bool load_encode_key_from_env();

enum class HexEncodeStatus {
  kEncoded,
  kNoKey,    // no encode key is set
  kTooLong,  // the ciphertext would reach kMaxHexCipherBytes
};

struct HexEncoding {
  HexEncodeStatus status;
  std::string hex;           // upper-case hex of the ciphertext when kEncoded, else empty
  size_t cipher_length = 0;  // ciphertext bytes (also when kTooLong)
};

// Encrypts `data` with the current encode key and writes it as upper-case hex, without
// logging: the gateway's encode_to_hex and the query client's encoder share it and log each
// through their own writer (never the data itself).
HexEncoding encode_hex_with_encode_key(const std::string& data);

}  // namespace com::zarq::kvr::gateway

#endif
