/*
 * Encrypts and decrypts with AES-128 in ECB mode through OpenSSL's EVP interface and its default
 * padding; the string helpers reinterpret std::string bytes as ByteString and back, so encode and
 * decode are the byte functions applied to text. Any failure yields an empty result.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "kvr_gateway/string_helpers.h"

namespace com::zarq::kvr::gateway {

namespace {

constexpr size_t kAesKeyBytes = 16;
constexpr size_t kAesBlockBytes = 16;

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// One whole EVP pass. Any failure, a bad padding included, gives the empty result, so a
// caller never mistakes a part of the output for the whole.
ByteString aes_128_ecb(const ByteString& key, const ByteString& data, bool encrypt) {
  // A longer key is cut to its first 16 bytes; a shorter one fails.
  if (key.size() < kAesKeyBytes) return ByteString();
  // Padded ciphertext is a nonzero multiple of 16 bytes; anything else cannot decrypt.
  if (!encrypt && (data.empty() || data.size() % kAesBlockBytes != 0)) return ByteString();
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
  if (!context) return ByteString();
  if (EVP_CipherInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr,
                        encrypt ? 1 : 0) != 1) {
    return ByteString();
  }
  // One extra block of room for the padding: 20 bytes in give 32 out.
  ByteString out(data.size() + kAesBlockBytes, 0);
  int written = 0;
  size_t total = 0;
  // EVP takes lengths as int; feed large inputs in slices.
  constexpr size_t kSlice = 1 << 30;
  // Each slice fits an int; empty input skips the loop, and encryption then yields one whole
  // padding block.
  for (size_t offset = 0; offset < data.size(); offset += kSlice) {
    const size_t slice = std::min(kSlice, data.size() - offset);
    if (EVP_CipherUpdate(context.get(), &out[total], &written, data.data() + offset,
                         static_cast<int>(slice)) != 1) {
      return ByteString();
    }
    total += static_cast<size_t>(written);
  }
  // Writes the padding when encrypting, or checks and strips it when decrypting, so a bad pad
  // fails here.
  if (EVP_CipherFinal_ex(context.get(), &out[total], &written) != 1) return ByteString();
  total += static_cast<size_t>(written);
  out.resize(total);
  return out;
}

}  // namespace

ByteString string_to_bytes(const std::string& text) {
  return ByteString(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string bytes_to_string(const ByteString& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

ByteString aes_encrypt(const ByteString& key, const ByteString& data) {
  return aes_128_ecb(key, data, true);
}

ByteString aes_decrypt(const ByteString& key, const ByteString& data) {
  return aes_128_ecb(key, data, false);
}

std::string encode(const std::string& key, const std::string& data) {
  return bytes_to_string(aes_encrypt(string_to_bytes(key), string_to_bytes(data)));
}

std::string decode(const std::string& key, const std::string& data) {
  return bytes_to_string(aes_decrypt(string_to_bytes(key), string_to_bytes(data)));
}

}  // namespace com::zarq::kvr::gateway
