// The JSON form's rules for what only this folder's schema carries (floats, unsigned and
// zigzag integers, extensions, text that is not UTF-8) and the converter's own entry points.
// The forms of the system's records are checked end to end by the Python tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "MarketData.pb.h"
#include "json/pb_to_json.h"
#include "json_form_test.pb.h"

namespace kvr_test {
namespace {

namespace py = com::zarq::kvr::python;
using kvr_test::json::Scalars;

TEST(JsonForm, NumbersOfEveryWidthAndSign) {
  struct Case {
    const char* name;
    void (*fill)(Scalars*);
    const char* text;
  };
  const Case cases[] = {
      {"float widened to double", [](Scalars* m) { m->set_f(0.1f); },
       R"({"f": 0.10000000149011612})"},
      {"uint64 above int64", [](Scalars* m) { m->set_u64(UINT64_MAX); },
       R"({"u64": 18446744073709551615})"},
      {"uint64 just above int64", [](Scalars* m) { m->set_u64(9223372036854775808ULL); },
       R"({"u64": 9223372036854775808})"},
      {"uint64 in range", [](Scalars* m) { m->set_u64(9223372036854775807ULL); },
       R"({"u64": 9223372036854775807})"},
      {"uint32", [](Scalars* m) { m->set_u32(UINT32_MAX); }, R"({"u32": 4294967295})"},
      {"zigzag",
       [](Scalars* m) {
         m->set_s32(-5);
         m->set_s64(INT64_MIN);
       },
       R"({"s32": -5, "s64": -9223372036854775808})"},
      {"fixed",
       [](Scalars* m) {
         m->set_fx32(7);
         m->set_fx64(UINT64_MAX - 1);
         m->set_sfx32(-1);
         m->set_sfx64(-2);
       },
       R"({"fx32": 7, "fx64": 18446744073709551614, "sfx32": -1, "sfx64": -2})"},
      {"repeated floats",
       [](Scalars* m) {
         m->add_fs(1.5f);
         m->add_fs(-3.0f);
       },
       R"({"fs": [1.5, -3.0]})"},
      {"extension by its full name",
       [](Scalars* m) { m->SetExtension(kvr_test::json::tagged, -3); },
       R"({"kvr_test.json.tagged": -3})"},
  };
  for (const Case& c : cases) {
    Scalars message;
    c.fill(&message);
    EXPECT_EQ(py::pb_to_json_text(message), c.text) << c.name;
  }
}

// Unsigned values above int64 are written in their place among integers, strings that hold
// digits and quotes, nested objects and arrays.
TEST(JsonForm, LargeUnsignedValuesKeepTheirPlace) {
  Scalars message;
  message.set_u32(12);
  message.set_text("\"34\" 56");
  message.add_u64s(1);
  message.add_u64s(UINT64_MAX);
  message.add_u64s(2);
  message.add_texts("18446744073709551615");
  message.add_texts("-1");
  message.mutable_inner()->set_u64(9223372036854775809ULL);
  message.mutable_inner()->set_s64(-1);
  message.mutable_inner()->mutable_inner()->add_u64s(UINT64_MAX);
  EXPECT_EQ(py::pb_to_json_text(message),
            R"({"u32": 12, "text": "\"34\" 56", "u64s": [1, 18446744073709551615, 2], )"
            R"("texts": ["18446744073709551615", "-1"], )"
            R"("inner": {"u64": 9223372036854775809, "s64": -1, )"
            R"("inner": {"u64s": [18446744073709551615]}}})");
}

TEST(JsonForm, AnElementWithoutValueGivesUpTheWholeMessage) {
  struct Case {
    const char* name;
    void (*fill)(Scalars*);
  };
  const Case cases[] = {
      {"text not UTF-8", [](Scalars* m) { m->set_text("ok\xC3("); }},
      {"nested text not UTF-8", [](Scalars* m) { m->mutable_inner()->add_texts("\xFF"); }},
      {"float NaN", [](Scalars* m) { m->set_f(std::nanf("")); }},
      {"float infinity deep inside",
       [](Scalars* m) {
         m->mutable_inner()->mutable_inner()->add_fs(std::numeric_limits<float>::infinity());
       }},
  };
  for (const Case& c : cases) {
    Scalars message;
    message.set_u32(1);
    c.fill(&message);
    std::string text = "left over";
    EXPECT_FALSE(py::pb_to_json_text(message, &text)) << c.name;
    EXPECT_EQ(text, "") << c.name;
    EXPECT_EQ(py::pb_to_json_text(message), "") << c.name;
  }
  // Bytes are base64 whatever they hold.
  Scalars bytes;
  bytes.set_raw(std::string("\xFF\x00\xC3", 3));
  EXPECT_EQ(py::pb_to_json_text(bytes), R"({"raw": "/wDD"})");
}

TEST(JsonForm, TheFieldFailureNamesItsKey) {
  com::zarq::kvr::vantrel::model::MarketData data;
  data.mutable_mdconstant()->set_ticksize(std::nan(""));
  const auto* field = data.mdconstant().GetDescriptor()->FindFieldByName("TickSize");
  try {
    json_decref(py::pb_field_to_json(data.mdconstant(), field, 0));
    FAIL() << "no failure";
  } catch (const py::j2pb_error& e) {
    EXPECT_STREQ(e.what(), "TickSize: Fail to convert to json");
  }
  EXPECT_THROW(json_decref(py::pb_message_to_json(data)), py::j2pb_error);
}

TEST(JsonForm, OneBufferServesConversionAfterConversion) {
  Scalars big;
  big.set_text(std::string(5000, 'x'));
  Scalars small;
  small.set_u32(3);
  std::string buffer;
  ASSERT_TRUE(py::pb_to_json_text(big, &buffer));
  const size_t capacity = buffer.capacity();
  ASSERT_TRUE(py::pb_to_json_text(small, &buffer));
  EXPECT_EQ(buffer, R"({"u32": 3})");
  EXPECT_EQ(buffer.capacity(), capacity);
}

TEST(JsonForm, Base64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(py::encode_base64(bytes), text) << text;
}

}  // namespace
}  // namespace kvr_test
