/*
 * Tests the process-wide encode key and the hex encoding that uses it. It covers the length limit
 * on data and the refusal logged without the data, and which key lengths set_encode_key accepts.
 * It also checks that encode_hex_with_encode_key shares the key and the limit, returning a status
 * instead of logging. Cases that need a process with no key yet run in re-executed copies of the
 * binary.
 */
#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "process/encode_key.h"
#include "support/log_capture.h"

namespace gw = com::zarq::kvr::gateway;
using kvr_test::LogCapture;

namespace {

const std::string kKey = "0123456789abcdef";

std::string from_hex(const std::string& hex) {
  std::string bytes;
  // Reads two hex digits at a time and skips a trailing odd digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

class EncodeToHexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from the same key and an empty log, because the key persists across tests
    // in this process.
    ASSERT_TRUE(gw::set_encode_key(kKey.c_str()));
    LogCapture::instance().clear();
  }
};

TEST_F(EncodeToHexTest, KnownVectors) {
  EXPECT_EQ(gw::encode_to_hex(""), "377222E061A924C591CD9C27EA163ED4");
  EXPECT_EQ(gw::encode_to_hex("password"), "47747815975E40A16AB314A2B816068F");
}

TEST_F(EncodeToHexTest, LengthLimits) {
  const struct {
    size_t data_length;
    size_t hex_length;  // 0: refused
  } cases[] = {{0, 32}, {15, 32}, {16, 64}, {495, 992}, {496, 0}, {5000, 0}};
  // The pattern also matches an empty result, so refused cases pass this check too.
  const std::regex upper_hex("[0-9A-F]*");
  for (const auto& c : cases) {
    LogCapture::instance().clear();
    const std::string data(c.data_length, 's');
    const std::string hex = gw::encode_to_hex(data);
    EXPECT_EQ(hex.size(), c.hex_length) << c.data_length;
    EXPECT_TRUE(std::regex_match(hex, upper_hex)) << hex;
    if (c.hex_length == 0) {
      // The refusal line reports the padded cipher length, never the data. For 5000 bytes that is
      // 313 × 16 = 5008.
      const size_t cipher_length = (c.data_length / 16 + 1) * 16;
      EXPECT_EQ(
          LogCapture::instance().count_message_at(
              "DEBUG", "invalid encoding data[******] len[" + std::to_string(cipher_length) + "]"),
          1)
          << c.data_length;
    } else {
      EXPECT_EQ(gw::decode(kKey, from_hex(hex)), data);
      EXPECT_EQ(LogCapture::instance().count_containing("invalid encoding"), 0);
    }
    // The secret never reaches the log.
    EXPECT_TRUE(c.data_length == 0 || LogCapture::instance().count_containing(data) == 0);
  }
}

TEST_F(EncodeToHexTest, KeyLengthRule) {
  const struct {
    size_t length;
    bool accepted;
  } cases[] = {{0, false}, {15, false}, {16, true},  {17, false},
               {24, true}, {32, true},  {33, false}, {40, false}};
  for (const auto& c : cases) {
    // Resetting to kKey first means a refused key must leave the kKey vector in place.
    ASSERT_TRUE(gw::set_encode_key(kKey.c_str()));
    const std::string candidate =
        "ABCDEFGHIJKLMNOP" + std::string(c.length > 16 ? c.length - 16 : 0, 'q');
    const std::string key = candidate.substr(0, c.length);
    EXPECT_EQ(gw::set_encode_key(key.c_str()), c.accepted) << c.length;
    // A refused key leaves the old one; an accepted one is used by its first 16 bytes.
    EXPECT_EQ(gw::encode_to_hex("password"),
              c.accepted ? "33518B637902ABFF85B8C827813868C4" : "47747815975E40A16AB314A2B816068F")
        << c.length;
  }
  EXPECT_FALSE(gw::set_encode_key(nullptr));
}

TEST_F(EncodeToHexTest, QueryClientFormSharesTheKeyAndTheLimit) {
  gw::HexEncoding ok = gw::encode_hex_with_encode_key("password");
  EXPECT_EQ(ok.status, gw::HexEncodeStatus::kEncoded);
  EXPECT_EQ(ok.hex, "47747815975E40A16AB314A2B816068F");
  EXPECT_EQ(ok.cipher_length, 16u);

  // 496 bytes pad to 512, one block over the limit. The status still reports that length even
  // though the hex is empty.
  gw::HexEncoding too_long = gw::encode_hex_with_encode_key(std::string(496, 'x'));
  EXPECT_EQ(too_long.status, gw::HexEncodeStatus::kTooLong);
  EXPECT_EQ(too_long.hex, "");
  EXPECT_EQ(too_long.cipher_length, 512u);
  // It logs nothing itself: its caller logs through its own writer.
  EXPECT_TRUE(LogCapture::instance().lines().empty());
}

// The key is process-wide state, so the cases that need a process without a key run in a
// fresh copy of this binary (the threadsafe death-test style re-executes it). Each goes through
// init_env, as a host does.
class EncodeKeyFreshProcessTest : public ::testing::Test {
 protected:
  // The threadsafe style runs each EXPECT_EXIT body in a freshly started copy of the binary, so
  // the key set by other tests is not present there.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Unsetting the variable stops it from leaking into later tests in this process.
  void TearDown() override { unsetenv(gw::kEncodeKeyEnvironment); }
};

[[noreturn]] void finish(bool ok, const char* what) {
  if (!ok) fprintf(stderr, "check failed: %s\n", what);
  // _Exit ends the child at once, and the exit code alone tells EXPECT_EXIT whether every check
  // held. The empty pattern accepts any stderr.
  std::_Exit(ok ? 0 : 1);
}

TEST_F(EncodeKeyFreshProcessTest, WithoutAKeyEncodingRefusesAndLogsNoData) {
  unsetenv(gw::kEncodeKeyEnvironment);
  EXPECT_EXIT(
      {
        gw::init_env();
        LogCapture::instance().clear();
        if (gw::encode_to_hex("secretpw") != "") finish(false, "empty result");
        if (gw::encode_hex_with_encode_key("secretpw").status != gw::HexEncodeStatus::kNoKey)
          finish(false, "no-key status");
        if (LogCapture::instance().count_containing("invalid encoding data[******] len[8]") != 1)
          finish(false, "refusal line");
        finish(LogCapture::instance().count_containing("secretpw") == 0, "no data logged");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(EncodeKeyFreshProcessTest, InitEnvTakesTheKeyFromTheEnvironmentWhenTheHostSetNone) {
  setenv(gw::kEncodeKeyEnvironment, kKey.c_str(), 1);
  EXPECT_EXIT(
      {
        if (gw::encode_to_hex("password") != "") finish(false, "no key before init");
        gw::init_env();
        finish(gw::encode_to_hex("password") == "47747815975E40A16AB314A2B816068F", "vector");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(EncodeKeyFreshProcessTest, HostKeyWinsOverTheEnvironment) {
  setenv(gw::kEncodeKeyEnvironment, kKey.c_str(), 1);
  EXPECT_EXIT(
      {
        if (!gw::set_encode_key("ABCDEFGHIJKLMNOP")) finish(false, "host key");
        gw::init_env();
        finish(gw::encode_to_hex("password") == "33518B637902ABFF85B8C827813868C4",
               "host key used");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(EncodeKeyFreshProcessTest, EnvironmentKeyOfAWrongLengthIsRefusedWithoutShowingIt) {
  setenv(gw::kEncodeKeyEnvironment, "tooshortkey", 1);
  EXPECT_EXIT(
      {
        LogCapture::instance().clear();
        gw::init_env();
        if (gw::encode_to_hex("password") != "") finish(false, "still no key");
        if (LogCapture::instance().count_containing("length 11 is not 16, 24 or 32") != 1)
          finish(false, "refusal line");
        finish(LogCapture::instance().count_containing("tooshortkey") == 0, "key not logged");
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
