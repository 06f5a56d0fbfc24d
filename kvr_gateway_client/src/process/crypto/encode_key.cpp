/*
 * Keeps one process-wide encode key behind its own lock and turns data into upper-case hex
 * ciphertext with it. The key comes from set_encode_key or, unless the host has set one, from the
 * environment; both paths accept only 16, 24 or 32 bytes. Encoders copy the key under the lock,
 * encrypt outside it and refuse ciphertexts of kMaxHexCipherBytes or more. encode_to_hex adds log
 * lines that show lengths, never data.
 */
#include "process/crypto/encode_key.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "kvr_gateway/log.h"
#include "kvr_gateway/string_helpers.h"
#include "platform/mutex.h"
#include "platform/process_wide.h"

namespace com::zarq::kvr::gateway {

namespace {

// The key, under its own lock. Never destroyed: encoders may run at exit. The forking thread
// holds it across the fork (no thread holds it across a wait for another), so that the child
// finds the key whole and the lock free.
struct EncodeKey : platform::Mutex {
  std::string key;  // empty: none set
  // Once true, load_encode_key_from_env leaves the key alone, so the environment never replaces a
  // host's key.
  bool set_by_host = false;
};

EncodeKey& encode_key() {
  return platform::ProcessWide<platform::ForkLock::kEncodeKey, EncodeKey,
                               platform::AtFork::kHold>::get();
}

bool acceptable_key_length(size_t length) { return length == 16 || length == 24 || length == 32; }

// Returns a copy, so encryption runs without the lock and a key set meanwhile cannot change under
// it.
std::string current_key() {
  EncodeKey& k = encode_key();
  std::lock_guard<platform::Mutex> guard(k);
  return k.key;
}

std::string to_upper_hex(const ByteString& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Two digits per byte, high nibble first: byte 0x3A becomes "3A".
  std::string hex(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

}  // namespace

bool set_encode_key(const char* key) {
  if (key == nullptr) return false;
  const size_t length = std::strlen(key);
  // A refused key leaves any earlier key in place.
  if (!acceptable_key_length(length)) return false;
  EncodeKey& k = encode_key();
  std::lock_guard<platform::Mutex> guard(k);
  k.key.assign(key, length);
  k.set_by_host = true;
  return true;
}

bool load_encode_key_from_env() {
  EncodeKey& k = encode_key();
  std::unique_lock<platform::Mutex> guard(k);
  if (k.set_by_host) return true;
  const char* value = std::getenv(kEncodeKeyEnvironment);
  // Variable unset: true only if an earlier load left a key.
  if (value == nullptr) return !k.key.empty();
  const size_t length = std::strlen(value);
  if (!acceptable_key_length(length)) {
    const bool have_key = !k.key.empty();
    // Unlocked before the error line, so logging runs without the key's lock held.
    guard.unlock();
    error_print("%s ignored: its length %zu is not 16, 24 or 32", kEncodeKeyEnvironment, length);
    return have_key;
  }
  k.key.assign(value, length);
  return true;
}

HexEncoding encode_hex_with_encode_key(const std::string& data) {
  HexEncoding result{HexEncodeStatus::kNoKey, std::string(), 0};
  const std::string key = current_key();
  if (key.empty()) return result;
  const ByteString cipher = aes_encrypt(string_to_bytes(key), string_to_bytes(data));
  result.cipher_length = cipher.size();
  // A 511-byte ciphertext gives 1022 hex digits; one of 512 is refused, its length still reported.
  if (cipher.size() >= kMaxHexCipherBytes) {
    result.status = HexEncodeStatus::kTooLong;
    return result;
  }
  result.status = HexEncodeStatus::kEncoded;
  result.hex = to_upper_hex(cipher);
  return result;
}

std::string encode_to_hex(const std::string& data) {
  HexEncoding encoding = encode_hex_with_encode_key(data);
  switch (encoding.status) {
    case HexEncodeStatus::kEncoded:
      return std::move(encoding.hex);
    case HexEncodeStatus::kNoKey:
      error_print(
          "invalid encoding data[******] len[%zu]: no encode key, set one with "
          "SetEncodeKey or %s",
          data.size(), kEncodeKeyEnvironment);
      break;
    case HexEncodeStatus::kTooLong:
      debug_print("invalid encoding data[******] len[%zu]", encoding.cipher_length);
      break;
  }
  // Both failures give an empty string; only the log line tells them apart.
  return std::string();
}

}  // namespace com::zarq::kvr::gateway
