#ifndef KVR_GATEWAY_STRING_HELPERS_H
#define KVR_GATEWAY_STRING_HELPERS_H

#include <string>

#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

// Bytes, as the cipher steps take and give them.
using ByteString = std::basic_string<unsigned char>;

KVR_EXPORT ByteString string_to_bytes(const std::string& text);
KVR_EXPORT std::string bytes_to_string(const ByteString& bytes);

// AES-128 in ECB mode with PKCS#7 padding; the AES key is the first 16 bytes of `key`.
// A key shorter than 16 bytes is refused with an empty result. Decrypting a ciphertext whose
// length is not a multiple of 16 or whose padding is wrong also gives an empty result, never
// a part of the plaintext.
KVR_EXPORT ByteString aes_encrypt(const ByteString& key, const ByteString& data);
KVR_EXPORT ByteString aes_decrypt(const ByteString& key, const ByteString& data);

// The same on standard strings: key first, data second; the result holds raw bytes.
KVR_EXPORT std::string encode(const std::string& key, const std::string& data);
KVR_EXPORT std::string decode(const std::string& key, const std::string& data);

// Replaces the process-wide encode key. True when the key is 16, 24 or 32 bytes long (AES-128
// uses its first 16); false, with the key unchanged, for any other length or a null pointer.
// No key is built in: without one set here (or read from ZARQ_VANTREL_ENCODE_KEY by init_env),
// encode_to_hex refuses.
KVR_EXPORT bool set_encode_key(const char* key);

// `data` encrypted with the encode key, as upper-case hex, two characters per byte. Empty when
// no key is set or when the ciphertext would reach 512 bytes (data of 496 bytes or more); the
// refusal is logged without the data.
KVR_EXPORT std::string encode_to_hex(const std::string& data);

// Text conversion between UTF-8 and GB2312 (code page 936). The input ends at its first NUL;
// a character the target lacks becomes its replacement character. From any thread, in the child
// of a fork too: a conversion takes no lock of the C library's.
KVR_EXPORT std::string utf8_to_gb2312(const std::string& text);
KVR_EXPORT std::string gb2312_to_utf8(const std::string& text);

// A new playback task id: host name, "_", process id, "_", local time as
// YYYYMMDDhhmmss.uuuuuu, "_", suffix. Logged as "taskid=<id>".
KVR_EXPORT std::string get_task_id(const std::string& suffix);

}  // namespace com::zarq::kvr::gateway

#endif
