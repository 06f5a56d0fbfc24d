// AES decode with any key length and any ciphertext: a key shorter than 16 bytes is refused
// (empty result); with a valid key, whatever decodes is the exact inverse of encode (encoding
// it again gives the ciphertext back), any data goes through encode and decode unchanged, and
// only the key's first 16 bytes count.
#include "fuzz/fuzz_target.h"
#include "kvr_gateway/string_helpers.h"

namespace {

namespace gw = com::zarq::kvr::gateway;

constexpr size_t kBlock = 16;

void Init() { kvr_fuzz::QuietLogs(); }

// [key length][key][data]
void Run(const uint8_t* data, size_t size) {
  kvr_fuzz::InputReader in(data, size);
  const std::string key = in.Bytes(in.Byte() % 48);
  const std::string text = in.Rest();

  const std::string plain = gw::decode(key, text);
  if (key.size() < kBlock) {
    KVR_FUZZ_CHECK(plain.empty() && gw::encode(key, text).empty());
    return;
  }
  if (text.size() % kBlock != 0) KVR_FUZZ_CHECK(plain.empty());
  // An empty result is a refusal or the one block that encodes empty data.
  if (!plain.empty() || text == gw::encode(key, "")) KVR_FUZZ_CHECK(gw::encode(key, plain) == text);

  const std::string cipher = gw::encode(key, text);
  KVR_FUZZ_CHECK(cipher.size() == kBlock * (text.size() / kBlock + 1));
  KVR_FUZZ_CHECK(gw::decode(key, cipher) == text);
  KVR_FUZZ_CHECK(gw::encode(key.substr(0, kBlock), text) == cipher);
}

std::string input(const std::string& key, const std::string& data) {
  return std::string(1, static_cast<char>(key.size())) + key + data;
}

void Seeds(kvr_fuzz::SeedSink& sink) {
  const std::string key16 = "0123456789abcdef";
  const std::string key32 = key16 + "ghijklmnopqrstuv";
  sink.Add("key16_password", input(key16, gw::encode(key16, "secret password")));
  sink.Add("key16_one_block", input(key16, gw::encode(key16, std::string(16, 'p'))));
  sink.Add("key16_empty", input(key16, gw::encode(key16, "")));
  sink.Add("key24_long", input(key16 + "01234567", gw::encode(key16, std::string(700, 'x'))));
  sink.Add("key32_cut_short", input(key32, gw::encode(key32, "some data").substr(0, 20)));
  sink.Add("key15_refused", input(key16.substr(0, 15), gw::encode(key16, "data")));
  sink.Add("no_key", input("", ""));
}

}  // namespace

KVR_FUZZ_TARGET(aes, Init, Run, Seeds)
