/*
 * Checks the AES string codec in four ways: against fixed reference ciphertexts, by round trips at
 * many lengths, by agreement between the byte form and the string form, and by refusals. A key
 * shorter than 16 bytes, or a ciphertext that is cut short, has a damaged last block or was made
 * with another key, must decode to an empty string rather than to part of the data.
 */
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "kvr_gateway/string_helpers.h"

namespace gw = com::zarq::kvr::gateway;

namespace {

const std::string kKey = "0123456789abcdef";

// Uses uppercase digits so the output can be compared with the reference vectors as written.
std::string to_hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0x0F];
  }
  return hex;
}

std::string random_bytes(size_t n, std::mt19937& rng) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

struct Vector {
  std::string key;
  std::string data;
  std::string cipher_hex;  // from the openssl command line
};

class AesVectorTest : public ::testing::TestWithParam<Vector> {};

TEST_P(AesVectorTest, EncodeMatchesReferenceAndDecodesBack) {
  const Vector& v = GetParam();
  const std::string cipher = gw::encode(v.key, v.data);
  EXPECT_EQ(to_hex(cipher), v.cipher_hex);
  EXPECT_EQ(gw::decode(v.key, cipher), v.data);
}

INSTANTIATE_TEST_SUITE_P(
    OpensslReference, AesVectorTest,
    ::testing::Values(Vector{kKey, "", "377222E061A924C591CD9C27EA163ED4"},
                      Vector{kKey, "password", "47747815975E40A16AB314A2B816068F"},
                      Vector{kKey, "0123456789abcde", "E858CFB9F5546FAE3643FAFF7EE6E0C1"},
                      // A whole block of data gets a whole block of padding.
                      Vector{kKey, "0123456789abcdef",
                             "72727E881EDCFD0100A718687909B565377222E061A924C591CD9C27EA163ED4"},
                      Vector{"ABCDEFGHIJKLMNOP", "password", "33518B637902ABFF85B8C827813868C4"},
                      // Longer keys: AES-128 takes their first 16 bytes.
                      Vector{kKey + "01234567", "password", "47747815975E40A16AB314A2B816068F"},
                      Vector{kKey + "0123456789ABCDEF", "password",
                             "47747815975E40A16AB314A2B816068F"}));

TEST(AesCodecTest, RoundTripsEveryLengthWithoutASizeCap) {
  // The fixed seed makes the random data the same on every run.
  std::mt19937 rng(7);
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 1023u, 1024u, 1025u, 4096u, 100000u}) {
    const std::string data = random_bytes(n, rng);
    const std::string cipher = gw::encode(kKey, data);
    // Padding always adds between 1 and 16 bytes. For example, n = 15 gives 16, n = 16 gives 32
    // and n = 0 gives 16.
    ASSERT_EQ(cipher.size(), (n / 16 + 1) * 16) << n;
    ASSERT_EQ(gw::decode(kKey, cipher), data) << n;
  }
}

TEST(AesCodecTest, ByteFormsAgreeWithStringForms) {
  // The NUL byte checks that the conversion does not stop early, and the 0xFF byte checks that the
  // value does not become negative.
  const std::string data("a\0b\xff", 4);
  const gw::ByteString bytes = gw::string_to_bytes(data);
  ASSERT_EQ(bytes.size(), 4u);
  EXPECT_EQ(bytes[1], 0u);
  EXPECT_EQ(bytes[3], 0xFFu);
  EXPECT_EQ(gw::bytes_to_string(bytes), data);
  EXPECT_EQ(gw::bytes_to_string(gw::aes_encrypt(gw::string_to_bytes(kKey), bytes)),
            gw::encode(kKey, data));
}

TEST(AesCodecTest, KeysShorterThanSixteenBytesAreRefused) {
  for (const std::string key : {std::string(), std::string("short"), kKey.substr(0, 15)}) {
    EXPECT_EQ(gw::encode(key, "password"), "") << key;
    EXPECT_EQ(gw::decode(key, gw::encode(kKey, "password")), "") << key;
  }
}

TEST(AesCodecTest, MalformedCiphertextDecodesToNothingNotToAPart) {
  // 40 bytes need 40 / 16 + 1 = 3 blocks, which is 48 bytes of ciphertext.
  const std::string cipher = gw::encode(kKey, std::string(40, 'x'));  // three blocks
  ASSERT_EQ(cipher.size(), 48u);
  std::string bad_padding = cipher;
  // Flipping bits in the final byte damages the padding that decoding must check.
  bad_padding[47] ^= 0x5A;
  std::string wrong_key = kKey;
  wrong_key[0] = 'X';
  const struct {
    const char* name;
    std::string key;
    std::string data;
  } cases[] = {
      {"bad padding in the last block", kKey, bad_padding},
      {"not a multiple of 16", kKey, cipher.substr(0, 47)},
      {"one byte", kKey, cipher.substr(0, 1)},
      {"empty", kKey, ""},
      {"wrong key", wrong_key, cipher},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gw::decode(c.key, c.data), "") << c.name;
  }
}

}  // namespace
