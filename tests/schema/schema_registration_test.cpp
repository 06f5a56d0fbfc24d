/*
 * Checks that every schema file named in KVR_SCHEMA_LIST, a comma-separated string macro, is
 * registered in protobuf's generated descriptor pool under its bare file name and one of two
 * packages. A second test looks up a message type and an enum by their full names directly in the
 * pool, without building a message of those files first.
 */
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "MessageBody.pb.h"

namespace {

// Splits on commas and skips empty pieces, so "a,,b," yields "a" and "b". The loop runs while
// start <= size, so a last name with no trailing comma is still taken.
std::vector<std::string> schema_files() {
  std::vector<std::string> names;
  std::string list = KVR_SCHEMA_LIST;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

TEST(SchemaRegistration, EveryFileIsInTheGeneratedPoolUnderItsBareName) {
  const auto names = schema_files();
  // The fixed count of 80 makes a name dropped from the list fail here, rather than go silently
  // unchecked.
  ASSERT_EQ(names.size(), 80u);
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (const auto& name : names) {
    const auto* file = pool->FindFileByName(name);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(file->name(), name);
    EXPECT_TRUE(file->package() == "com.zarq.kvr.vantrel.model" ||
                file->package() == "com.zarq.kvr.model")
        << name << " " << file->package();
  }
}

TEST(SchemaRegistration, DescriptorsAreReachableBeforeAnyMessageOfTheFileExists) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const auto* type = pool->FindMessageTypeByName("com.zarq.kvr.vantrel.model.MDCfetsQDMQuote");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->file()->name(), "MDCfetsQDMQuote.proto");
  const auto* enum_type = pool->FindEnumTypeByName("com.zarq.kvr.vantrel.model.EMessageType");
  ASSERT_NE(enum_type, nullptr);
  ASSERT_NE(enum_type->FindValueByNumber(27), nullptr);
  EXPECT_EQ(enum_type->FindValueByNumber(27)->name(), "PUSH_MARKET_DATA_STREAM");
  // An enum number the enum does not define yields null from FindValueByNumber.
  EXPECT_EQ(enum_type->FindValueByNumber(5), nullptr);
}

}  // namespace
