/*
 * Tests the query library's hex encoder against known answers, a table of plaintext lengths, the
 * shared encode-key setting, and a process that has no key. Each fixture test first installs
 * kTestEncodeKey. Each accepted output is turned back into bytes and decoded with the gateway's
 * decoder to prove that the round trip holds.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kvr_gateway/string_helpers.h"
#include "query_client/query_test_env.h"
#include "vantrel_query/query_utils.h"

namespace kvr_test {
namespace {

namespace query = com::zarq::kvr::query;
namespace gw = com::zarq::kvr::gateway;

// Turns each pair of hex digits into one byte, e.g. "4F00" into 0x4F and 0x00. A trailing odd
// digit is dropped, and a pair that is not hex makes std::stoi throw.
std::string hex_to_bytes(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

class QueryEncoderTest : public ::testing::Test {
 protected:
  // The key is a process-wide setting, so every fixture test installs it again in case an earlier
  // test changed it.
  void SetUp() override { use_test_key(); }
};

// Known answers from the openssl command line under kTestEncodeKey.
TEST_F(QueryEncoderTest, KnownVectors) {
  EXPECT_EQ(query::query_encode_to_hex(""), "377222E061A924C591CD9C27EA163ED4");
  EXPECT_EQ(query::query_encode_to_hex("password"), "47747815975E40A16AB314A2B816068F");
}

struct LengthCase {
  size_t plaintext;
  size_t hex;  // 0: refused
};

class QueryEncoderLengthTest : public QueryEncoderTest,
                               public ::testing::WithParamInterface<LengthCase> {};

TEST_P(QueryEncoderLengthTest, LengthAndRoundTrip) {
  // The plaintext is the letter 'k' repeated to the length in the table.
  const std::string plaintext(GetParam().plaintext, 'k');
  LogTail log;
  const std::string hex = query::query_encode_to_hex(plaintext);
  ASSERT_EQ(hex.size(), GetParam().hex);
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
  // An accepted plaintext must decode back exactly and must log nothing.
  if (GetParam().hex != 0) {
    EXPECT_EQ(gw::decode(kTestEncodeKey, hex_to_bytes(hex)), plaintext);
    EXPECT_TRUE(log.lines().empty()) << log.text();
  } else {
    // A refused plaintext is logged by its padded length, which always adds a block: 496 bytes
    // give (31 + 1) * 16 = 512, and 5000 give 5008.
    const size_t cipher = (plaintext.size() / 16 + 1) * 16;
    EXPECT_EQ(
        log.count("DEBUG", "invalid encoding data[******] len[" + std::to_string(cipher) + "]"), 1)
        << log.text();
    // The refused plaintext itself must not appear anywhere in the log.
    EXPECT_EQ(log.text().find(plaintext), std::string::npos);
  }
}

// The hex output is twice the padded length: 15 bytes pad to 16 (32 hex digits), 16 pad to 32
// (64), and 495 pad to 496 (992). 496 would pad to 512 and is refused.
INSTANTIATE_TEST_SUITE_P(Table, QueryEncoderLengthTest,
                         ::testing::Values(LengthCase{0, 32}, LengthCase{15, 32},
                                           LengthCase{16, 64}, LengthCase{495, 992},
                                           LengthCase{496, 0}, LengthCase{5000, 0}));

// The key is the library's setting, shared with the gateway's encoder.
TEST_F(QueryEncoderTest, FollowsTheKeySetting) {
  const std::string other_key = "Zyxwvutsrqponmlk0123456789";  // 26 bytes: refused
  // A 26-byte key is refused and leaves the previous key in force, so the known answer below still
  // holds.
  EXPECT_FALSE(gw::set_encode_key(other_key.c_str()));
  EXPECT_EQ(query::query_encode_to_hex("password"), "47747815975E40A16AB314A2B816068F");

  const std::string key24 = "Zyxwvutsrqponmlk01234567";
  ASSERT_TRUE(gw::set_encode_key(key24.c_str()));
  const std::string hex = query::query_encode_to_hex("password");
  // Restores the shared key before checking. gw::decode takes its key as an argument, so it can
  // still decode with key24.
  use_test_key();
  EXPECT_NE(hex, "47747815975E40A16AB314A2B816068F");
  EXPECT_EQ(gw::decode(key24, hex_to_bytes(hex)), "password");
}

// A fresh process has no key: the encoder refuses and says why, without the data.
TEST(QueryEncoderDeathTest, RefusesWithoutAKey) {
  // The threadsafe style re-runs the binary for the child, which runs only this plain TEST and so
  // never installs a key. std::_Exit reports the result as the exit code without running exit
  // handlers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LogTail log;
        const bool refused = query::query_encode_to_hex("secret-pw").empty();
        const bool said_so =
            log.count_containing("invalid encoding data[******] len[9]: no encode key") == 1 &&
            log.count_containing("secret-pw") == 0;
        std::_Exit(refused && said_so ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kvr_test
