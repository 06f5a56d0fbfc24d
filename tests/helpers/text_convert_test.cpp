/*
 * Tests conversion between UTF-8 and GB2312 in both directions. It uses a table of pairs, checks
 * that input stops at its first NUL, and checks how bytes that cannot be converted are replaced.
 * It also round-trips every hanzi cell of GB2312.
 */
#include <string>

#include <gtest/gtest.h>

#include "kvr_gateway/string_helpers.h"

namespace gw = com::zarq::kvr::gateway;

namespace {

struct Conversion {
  const char* name;
  std::string utf8;
  std::string gb2312;
};

class TextConversionTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(TextConversionTest, BothDirections) {
  const Conversion& c = GetParam();
  // Each table entry must convert exactly in both directions, so every pair maps one to one.
  EXPECT_EQ(gw::utf8_to_gb2312(c.utf8), c.gb2312);
  EXPECT_EQ(gw::gb2312_to_utf8(c.gb2312), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextConversionTest,
    ::testing::Values(Conversion{"empty", "", ""},
                      Conversion{"ascii", "login ok 123", "login ok 123"},
                      // "中文" and "登录失败" (login failed)
                      Conversion{"chinese", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
                      Conversion{"mixed", "err:\xE7\x99\xBB\xE5\xBD\x95\xE5\xA4\xB1\xE8\xB4\xA5!",
                                 "err:\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextConversionTest, InputEndsAtItsFirstNul) {
  // Everything after the NUL is dropped, in both directions.
  EXPECT_EQ(gw::utf8_to_gb2312(std::string("\xE4\xB8\xAD\0tail", 8)), "\xD6\xD0");
  EXPECT_EQ(gw::gb2312_to_utf8(std::string("\xD6\xD0\0tail", 7)), "\xE4\xB8\xAD");
}

TEST(TextConversionTest, WhatTheTargetLacksBecomesOneReplacement) {
  const struct {
    const char* name;
    std::string utf8;
    std::string gb2312;
  } cases[] = {
      {"emoji, four bytes", "a\xF0\x9F\x98\x80z", "a?z"},
      {"stray continuation byte", "a\x80z", "a?z"},
      {"cut at the end", "a\xE4\xB8", "a?"},
  };
  // Each unconvertible sequence becomes a single '?', whether it is one byte or four, including a
  // sequence cut off at the end.
  for (const auto& c : cases) EXPECT_EQ(gw::utf8_to_gb2312(c.utf8), c.gb2312) << c.name;
  // A lone lead byte of a double-byte pair is not text in the code page either.
  EXPECT_EQ(gw::gb2312_to_utf8("a\xD6"), "a\xEF\xBF\xBD");
}

TEST(TextConversionTest, EveryGb2312CharacterRoundTrips) {
  // Rows 0xB0..0xF7 hold the hanzi of GB2312; row 0xD7 ends at 0xF9.
  for (int row = 0xB0; row <= 0xF7; ++row) {
    // Cells run from 0xA1 to 0xFE, or to 0xF9 in row 0xD7. That makes 72 rows × 94 cells − 5 =
    // 6763 pairs.
    for (int cell = 0xA1; cell <= (row == 0xD7 ? 0xF9 : 0xFE); ++cell) {
      const std::string gb{static_cast<char>(row), static_cast<char>(cell)};
      const std::string utf8 = gw::gb2312_to_utf8(gb);
      // Every one of these characters must become exactly three UTF-8 bytes.
      ASSERT_EQ(utf8.size(), 3u) << std::hex << row << cell;
      ASSERT_EQ(gw::utf8_to_gb2312(utf8), gb) << std::hex << row << cell;
    }
  }
}

}  // namespace
