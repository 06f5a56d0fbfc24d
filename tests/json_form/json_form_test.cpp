// The JSON form: the library's writer held to jansson's text (the reference, the library's first
// writer) for every message type of the schemas and for the forms only this folder's schema
// carries (floats, unsigned and zigzag integers, extensions, maps, groups, text that is not
// UTF-8); and the rules of the text spelled out. The forms of the system's records are also
// checked end to end by the Python tests.
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MarketData.pb.h"
#include "json/base64.h"
#include "json/pb_to_json.h"
#include "json_form/jansson_reference.h"
#include "json_form/message_fill.h"
#include "json_form_test.pb.h"
#include "json_form_test3.pb.h"
#include "support/temp_dir.h"

namespace kvr_test {
namespace {

namespace py = com::zarq::kvr::python;
namespace ref = kvr_test::reference;
namespace fill = kvr_test::json_fill;
using google::protobuf::Message;
using kvr_test::json::Scalars;
using kvr_test::json3::Scalars3;

// The outcome of one conversion: the text, empty when it failed.
struct Outcome {
  bool ok;
  std::string text;
  bool operator==(const Outcome& other) const { return ok == other.ok && text == other.text; }
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << (outcome.ok ? "ok: " : "failed: ") << outcome.text;
}

Outcome written(const Message& message) {
  Outcome outcome{false, "left over from before"};
  outcome.ok = py::pb_to_json_text(message, &outcome.text);
  return outcome;
}

Outcome reference(const Message& message) {
  Outcome outcome{false, "left over from before"};
  outcome.ok = ref::jansson_json_text(message, &outcome.text);
  return outcome;
}

class RandomChoices : public fill::Choices {
 public:
  explicit RandomChoices(uint32_t seed) : random_(seed) {}
  size_t Pick(size_t limit) override { return random_() % limit; }

 private:
  std::mt19937 random_;
};

std::unique_ptr<Message> new_message(const google::protobuf::Descriptor* type) {
  return std::unique_ptr<Message>(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
}

// A few messages of every schema type: every field set, and fields left out at random.
struct Filled {
  std::string name;
  std::unique_ptr<Message> message;
};

std::vector<Filled> filled_messages() {
  std::vector<Filled> all;
  for (const auto* type : fill::schema_message_types()) {
    for (uint32_t seed = 0; seed < 6; ++seed) {
      fill::FillOptions options;
      options.every_field = seed < 2;
      RandomChoices choices(seed * 7919 + static_cast<uint32_t>(all.size()));
      Filled filled{type->full_name() + " seed " + std::to_string(seed), new_message(type)};
      fill::fill(filled.message.get(), choices, options);
      all.push_back(std::move(filled));
    }
  }
  return all;
}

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

// A received message keeps the fields it does not know, and protobuf writes them again after
// the rest: fields of other numbers, groups, and fields of a member's number whose wire type the
// member cannot have. None of them is a member, wherever it comes.
TEST(JsonForm, UnknownFieldsOfAReceivedMessageAreLeftOut) {
  using google::protobuf::UnknownFieldSet;
  Scalars3 known;
  known.set_u32(12);
  known.add_texts("a");
  known.add_texts("b");
  known.mutable_inner()->set_text("x");
  known.set_picked_number(0);
  known.set_counted(0);
  known.add_s32s(-3);
  known.set_far(7);
  const std::string known_text =
      R"({"u32": 12, "texts": ["a", "b"], "inner": {"text": "x"}, "picked_number": 0, )"
      R"("counted": 0, "s32s": [-3], "far": 7})";
  ASSERT_EQ(written(known), (Outcome{true, known_text}));

  // Only the elements of a list, then an unknown field of the list's number right after them.
  Scalars3 list_last;
  list_last.add_u64s(1);
  list_last.add_u64s(UINT64_MAX);
  const std::string list_text = R"({"u64s": [1, 18446744073709551615]})";
  ASSERT_EQ(written(list_last), (Outcome{true, list_text}));

  struct Case {
    const char* name;
    const Scalars3* message;
    const std::string* text;
    void (*add)(UnknownFieldSet*);
  };
  const Case cases[] = {
      {"another number", &known, &known_text, [](UnknownFieldSet* u) { u->AddVarint(100, 5); }},
      {"a group holding a group", &known, &known_text,
       [](UnknownFieldSet* u) {
         UnknownFieldSet* group = u->AddGroup(101);
         group->AddVarint(1, 2);
         group->AddGroup(2)->AddFixed64(3, 4);
         u->AddFixed32(102, 9);
       }},
      {"a scalar's number, length-delimited", &known, &known_text,
       [](UnknownFieldSet* u) { u->AddLengthDelimited(3, "zz"); }},
      // Numbers above the last member written: members that are not set.
      {"a message's number as a number", &list_last, &list_text,
       [](UnknownFieldSet* u) { u->AddVarint(15, 1); }},
      {"a text's number as a number, a real's number as text", &list_last, &list_text,
       [](UnknownFieldSet* u) {
         u->AddFixed64(14, 1);
         u->AddLengthDelimited(16, std::string(8, 'z'));
       }},
      {"a number lower than the last member's", &known, &known_text,
       [](UnknownFieldSet* u) {
         u->AddVarint(14, 1);
         u->AddFixed64(2, 8);
       }},
      {"a list's number with another width, right after it", &list_last, &list_text,
       [](UnknownFieldSet* u) {
         u->AddFixed32(12, 9);
         u->AddVarint(13, 1);
       }},
  };
  for (const Case& c : cases) {
    UnknownFieldSet unknown;
    c.add(&unknown);
    std::string bytes = c.message->SerializeAsString();
    std::string more;
    ASSERT_TRUE(unknown.SerializeToString(&more)) << c.name;
    bytes += more;
    Scalars3 received;
    ASSERT_TRUE(received.ParseFromString(bytes)) << c.name;
    ASSERT_FALSE(received.GetReflection()->GetUnknownFields(received).empty()) << c.name;
    EXPECT_EQ(written(received), (Outcome{true, *c.text})) << c.name;
    EXPECT_EQ(written(received), reference(received)) << c.name;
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

// The reference's tree names the field that has no value (its text is shown nowhere).
TEST(JsonForm, TheFieldFailureNamesItsKey) {
  com::zarq::kvr::vantrel::model::MarketData data;
  data.mutable_mdconstant()->set_ticksize(std::nan(""));
  const auto* field = data.mdconstant().GetDescriptor()->FindFieldByName("TickSize");
  try {
    json_decref(ref::pb_field_to_json(data.mdconstant(), field, 0));
    FAIL() << "no failure";
  } catch (const ref::j2pb_error& e) {
    EXPECT_STREQ(e.what(), "TickSize: Fail to convert to json");
  }
  EXPECT_THROW(json_decref(ref::pb_message_to_json(data)), ref::j2pb_error);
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

// The types the tests and the fuzz target fill are those of every schema file.
TEST(JsonForm, TheFilledTypesCoverEverySchemaFile) {
  std::set<std::string> expected{"json_form_test.proto", "json_form_test3.proto"};
  for (const char* folder : {KVR_GATEWAY_SCHEMA_DIR, KVR_QUERY_SCHEMA_DIR}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".proto") expected.insert(entry.path().filename().string());
    }
  }
  std::set<std::string> reached;
  for (const auto* file : fill::schema_files()) reached.insert(file->name());
  EXPECT_EQ(reached, expected);
  EXPECT_GT(expected.size(), 80u);
}

// Protobuf logs a line for each text that is not UTF-8 as it serializes a message of a proto3
// type, which the filled messages hold now and then (a received one never does: such a message
// does not parse).
TEST(JsonForm, EverySchemaTypeWritesJanssonsText) {
  const google::protobuf::LogSilencer quiet;
  size_t converted = 0;
  size_t failed = 0;
  for (const Filled& filled : filled_messages()) {
    const Outcome want = reference(*filled.message);
    EXPECT_EQ(written(*filled.message), want) << filled.name;
    ++(want.ok ? converted : failed);
  }
  // Both outcomes are compared: the edge values hold NaN and text that is not UTF-8 now and then.
  EXPECT_GT(converted, 400u);
  EXPECT_GT(failed, 200u);
}

// The shapes of the text, each written as jansson writes it.
TEST(JsonForm, ShapesOfTheText) {
  struct Case {
    const char* name;
    void (*fill)(Scalars*);
    const char* text;
  };
  const Case cases[] = {
      {"nothing set", [](Scalars*) {}, "{}"},
      {"present and empty", [](Scalars* m) { m->mutable_inner(); }, R"({"inner": {}})"},
      {"empty elements",
       [](Scalars* m) {
         m->add_inners();
         m->add_inners()->mutable_inner();
       },
       R"({"inners": [{}, {"inner": {}}]})"},
      {"zero set explicitly", [](Scalars* m) { m->set_u32(0); }, R"({"u32": 0})"},
      {"booleans",
       [](Scalars* m) {
         m->add_flags(true);
         m->add_flags(false);
       },
       R"({"flags": [true, false]})"},
      {"one of", [](Scalars* m) { m->set_picked_text("a"); }, R"({"picked_text": "a"})"},
      {"group", [](Scalars* m) { m->mutable_pair()->set_left(1); }, R"({"pair": {"left": 1}})"},
      {"map", [](Scalars* m) { (*m->mutable_named())["k"] = -5; },
       R"({"named": [{"key": "k", "value": -5}]})"},
      {"bytes",
       [](Scalars* m) {
         m->add_raws("");
         m->add_raws("\xff");
       },
       R"({"raws": ["", "/w=="]})"},
      {"extensions among fields",
       [](Scalars* m) {
         m->MutableExtension(kvr_test::json::tagged_inner)->set_u32(1);
         m->AddExtension(kvr_test::json::tagged_reals, 0.5);
         m->SetExtension(kvr_test::json::tagged, -3);
         m->set_text("t");
         m->add_inners()->SetExtension(kvr_test::json::tagged, 4);
       },
       R"({"text": "t", "inners": [{"kvr_test.json.tagged": 4}], "kvr_test.json.tagged": -3, )"
       R"("kvr_test.json.tagged_reals": [0.5], "kvr_test.json.tagged_inner": {"u32": 1}})"},
  };
  for (const Case& c : cases) {
    Scalars message;
    c.fill(&message);
    EXPECT_EQ(written(message), (Outcome{true, c.text})) << c.name;
    EXPECT_EQ(reference(message), (Outcome{true, c.text})) << c.name;
  }
}

// The number and string rules, spelled out.
TEST(JsonForm, RulesOfNumbersAndStrings) {
  const std::pair<double, const char*> reals[] = {
      {2.5, "2.5"},
      {3.0, "3.0"},
      {-0.0, "-0.0"},
      {0.1, "0.10000000000000001"},
      {1e16, "10000000000000000.0"},  // 17 digits: no exponent yet, so ".0"
      {1e17, "1e17"},
      {1e21, "1e21"},
      {1e-7, "9.9999999999999995e-8"},
      {1e-100, "1e-100"},
      {std::numeric_limits<double>::denorm_min(), "4.9406564584124654e-324"},
      {DBL_MAX, "1.7976931348623157e308"},
      {-DBL_MAX, "-1.7976931348623157e308"},
  };
  for (const auto& [real, text] : reals) {
    Scalars message;
    message.set_d(real);
    EXPECT_EQ(written(message).text, std::string(R"({"d": )") + text + "}") << text;
  }
  Scalars escaped;
  escaped.set_text("q\"b\\s/\b\f\n\r\t\x01\x1b\x1f\x7f \xe4\xb8\xad \xf0\x9f\x98\x80");
  EXPECT_EQ(written(escaped).text, R"({"text": "q\"b\\s/\b\f\n\r\t\u0001\u001B\u001F)"
                                   "\x7f \xe4\xb8\xad \xf0\x9f\x98\x80\"}");
}

// The digits are written in groups of two, four and eight: every number of digits, and each
// side of every power of ten.
TEST(JsonForm, IntegersAroundEveryPowerOfTen) {
  std::vector<uint64_t> values{0, UINT64_MAX, UINT64_MAX - 1};
  for (uint64_t power = 1; power <= UINT64_MAX / 10; power *= 10) {
    for (uint64_t near : {power - 1, power, power + 1, power * 10 - 1}) values.push_back(near);
  }
  values.push_back(10000000000000000000u);
  for (uint64_t value : values) {
    Scalars message;
    message.add_u64s(value);
    message.set_s64(static_cast<int64_t>(value));
    message.set_sfx64(-static_cast<int64_t>(value / 2));
    const std::string want = R"({"s64": )" + std::to_string(static_cast<int64_t>(value)) +
                             R"(, "sfx64": )" + std::to_string(-static_cast<int64_t>(value / 2)) +
                             R"(, "u64s": [)" + std::to_string(value) + "]}";
    EXPECT_EQ(written(message), (Outcome{true, want})) << value;
    EXPECT_EQ(reference(message).text, want) << value;
  }
}

// Every edge value of each kind alone and inside a list, where a difference shows at once.
TEST(JsonForm, EdgeValuesWriteJanssonsText) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double reals[] = {0.0,
                          -0.0,
                          2.5,
                          0.1,
                          1e-5,
                          0.0001,
                          1e15,
                          1e16,
                          1e17,
                          1e22,
                          1e100,
                          1.5e300,
                          -1e-300,
                          123456789012345678.0,
                          9007199254740993.0,
                          0.30000000000000004,
                          std::numeric_limits<double>::denorm_min(),
                          2.2250738585072009e-308,  // the largest denormal
                          DBL_MIN,
                          DBL_MAX,
                          kInf,
                          -kInf,
                          std::nan(""),
                          -std::nan("")};
  for (double real : reals) {
    Scalars message;
    message.set_d(real);
    EXPECT_EQ(written(message), reference(message)) << real;
    Scalars listed;
    listed.add_ds(1.0);
    listed.add_ds(real);
    listed.set_f(static_cast<float>(real));
    EXPECT_EQ(written(listed), reference(listed)) << real;
  }
  const std::string texts[] = {
      "",
      "q\"b\\s/\b\f\n\r\t\x01\x1b\x1f\x7f end",
      "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
      "\xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf",  // just outside the surrogates
      std::string("cut\0\xff", 5),
      "\xc0\x80",          // overlong NUL
      "\xe0\x9f\xbf",      // overlong
      "\xf0\x8f\xbf\xbf",  // overlong
      "\xed\xa0\x80",      // a surrogate
      "\xf4\x90\x80\x80",  // beyond U+10FFFF
      "\xf5\x80\x80\x80",
      "ends cut \xe4\xb8",
      "\x80 alone",
      "\xc3",
  };
  for (const std::string& text : texts) {
    Scalars message;
    message.set_text(text);
    EXPECT_EQ(written(message), reference(message)) << text;
    Scalars listed;
    listed.add_texts("x");
    listed.add_texts(text);
    EXPECT_EQ(written(listed), reference(listed)) << text;
  }
  Scalars cut;
  cut.set_text(std::string("cut\0\xff", 5));
  EXPECT_EQ(written(cut).text, R"({"text": "cut"})");
}

// A host may set any locale: the text keeps its decimal point. jansson swaps the locale's point
// back to "." only when it is one byte; under a locale whose point is U+066B it wrote the
// point's last byte into the number, which no JSON parser reads.
TEST(JsonForm, AnyLocaleWritesADecimalPoint) {
  kvr_test::TempDir locales;
  kvr_test::ScopedEnv path("LOCPATH", locales.path().string().c_str());
  Scalars message;
  message.set_d(2.5);
  message.add_ds(-1e-7);
  for (const char* name : {"de_DE", "ps_AF"}) {
    const std::string locale = std::string(name) + ".UTF-8";
    const std::string make = "localedef -i " + std::string(name) + " -f UTF-8 '" +
                             (locales.path() / locale).string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0 || std::setlocale(LC_NUMERIC, locale.c_str()) == nullptr) {
      std::setlocale(LC_NUMERIC, "C");
      GTEST_SKIP() << "no locale " << locale << " can be made here";
    }
    const Outcome text = written(message);
    const Outcome jansson = reference(message);
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(text, (Outcome{true, R"({"d": 2.5, "ds": [-9.9999999999999995e-8]})"})) << locale;
    if (std::string(name) == "de_DE") {
      EXPECT_EQ(jansson, text);
    } else {
      EXPECT_EQ(jansson.text,
                "{\"d\": 2.\xab"
                "5, \"ds\": [-9.\xab"
                "9999999999999995e-8]}");
    }
  }
}

// Layouts are made on first use, by whichever thread meets a type first.
TEST(JsonForm, ManyThreadsConvertAtOnce) {
  const google::protobuf::LogSilencer quiet;  // as above
  const std::vector<Filled> messages = filled_messages();
  std::vector<Outcome> expected;
  for (const Filled& filled : messages) expected.push_back(reference(*filled.message));
  std::vector<std::vector<std::string>> differing(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < differing.size(); ++t) {
    threads.emplace_back([&, t] {
      std::string buffer;
      for (size_t k = 0; k < messages.size(); ++k) {
        const size_t i = t % 2 == 0 ? k : messages.size() - 1 - k;
        const bool ok = py::pb_to_json_text(*messages[i].message, &buffer);
        if (!(Outcome{ok, buffer} == expected[i])) differing[t].push_back(messages[i].name);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& names : differing) EXPECT_EQ(names, std::vector<std::string>());
}

// Messages of a pool other than the generated one: such a pool may go, and a type of another
// pool take the address of one of its types. Their scalars are set by proto2's rule (a value
// set is written, 0 too) or proto3's (a value other than 0 is written).
TEST(JsonForm, TypesOfAnotherPoolAreNotTakenForEachOther) {
  using google::protobuf::FieldDescriptorProto;
  for (int round = 0; round < 20; ++round) {
    const bool proto3 = round % 2 == 0;
    google::protobuf::FileDescriptorProto file;
    file.set_name("another.proto");
    file.set_package("kvr_test.another");
    file.set_syntax(proto3 ? "proto3" : "proto2");
    auto* type = file.add_message_type();
    type->set_name("Record");
    const auto add_field = [type](const char* name, int number, FieldDescriptorProto::Type kind) {
      auto* field = type->add_field();
      field->set_name(name);
      field->set_number(number);
      field->set_label(FieldDescriptorProto::LABEL_OPTIONAL);
      field->set_type(kind);
      return field;
    };
    add_field(proto3 ? "name" : "amount", 1,
              proto3 ? FieldDescriptorProto::TYPE_STRING : FieldDescriptorProto::TYPE_DOUBLE);
    add_field("next", 2, FieldDescriptorProto::TYPE_MESSAGE)
        ->set_type_name(".kvr_test.another.Record");
    add_field("zero", 3, FieldDescriptorProto::TYPE_INT64);
    auto pool = std::make_unique<google::protobuf::DescriptorPool>();
    const auto* descriptor = pool->BuildFile(file)->FindMessageTypeByName("Record");
    ASSERT_NE(descriptor, nullptr);
    google::protobuf::DynamicMessageFactory factory(pool.get());
    std::unique_ptr<Message> message(factory.GetPrototype(descriptor)->New());
    const auto* r = message->GetReflection();
    Message* inner = r->MutableMessage(message.get(), descriptor->FindFieldByNumber(2));
    r->SetInt64(inner, descriptor->FindFieldByNumber(3), 0);
    if (proto3) {
      r->SetString(inner, descriptor->FindFieldByNumber(1), "a\"b");
      EXPECT_EQ(written(*message), (Outcome{true, R"({"next": {"name": "a\"b"}})"}));
    } else {
      r->SetDouble(inner, descriptor->FindFieldByNumber(1), 0.5);
      EXPECT_EQ(written(*message), (Outcome{true, R"({"next": {"amount": 0.5, "zero": 0}})"}));
    }
    EXPECT_EQ(written(*message), reference(*message));
  }
}

// Texts around and far beyond the buffer's first room, written one after the other into one
// buffer, long ones before short ones.
TEST(JsonForm, TextsOfAnyLengthInOneBuffer) {
  std::string buffer;
  for (size_t length : {0, 1, 490, 500, 505, 506, 511, 512, 1000, 16370, 16384, 300000, 3, 700}) {
    for (const char* last : {"", "\x1f", "\xe4\xb8\xad"}) {
      Scalars message;
      message.set_text(std::string(length, 'x') + last);
      message.set_raw(std::string(length / 2, '\xfe'));
      message.add_texts(std::string(length / 3, '"'));
      const Outcome want = reference(message);
      ASSERT_TRUE(want.ok);
      EXPECT_TRUE(py::pb_to_json_text(message, &buffer)) << length;
      EXPECT_EQ(buffer, want.text) << length;
    }
  }
}
}  // namespace
}  // namespace kvr_test
