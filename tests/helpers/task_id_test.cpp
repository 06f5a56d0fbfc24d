/*
 * Tests task id formatting from its parts, the id made for this host and process, and the device
 * information filled for this host.
 */
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "kvr_gateway/string_helpers.h"
#include "platform/host.h"
#include "process/identity/device_info.h"
#include "process/identity/task_id.h"
#include "support/log_capture.h"

namespace gw = com::zarq::kvr::gateway;
using kvr_test::LogCapture;

namespace {

gw::platform::LocalTime at(int year, int month, int day, int hour, int minute, int second,
                           long microseconds) {
  // Value-initializing leaves every field that is not set below at zero. The tm fields use their
  // usual offsets: the year counts from 1900 and the month from 0.
  gw::platform::LocalTime t{};
  t.calendar.tm_year = year - 1900;
  t.calendar.tm_mon = month - 1;
  t.calendar.tm_mday = day;
  t.calendar.tm_hour = hour;
  t.calendar.tm_min = minute;
  t.calendar.tm_sec = second;
  t.microseconds = microseconds;
  return t;
}

TEST(TaskIdTest, FormatOfItsParts) {
  const struct {
    std::string host;
    int pid;
    gw::platform::LocalTime time;
    std::string suffix;
    std::string expected;
  } cases[] = {
      {"h", 12, at(2024, 1, 2, 3, 4, 5, 6), "abc", "h_12_20240102030405.000006_abc"},
      {"node-7", 4321, at(1999, 12, 31, 23, 59, 59, 999999), "",
       "node-7_4321_19991231235959.999999_"},
      {"", 1, at(2025, 10, 9, 0, 0, 0, 0), "x", "_1_20251009000000.000000_x"},
  };
  for (const auto& c : cases) {
    // The layout is host_pid_YYYYMMDDhhmmss.uuuuuu_suffix, with microseconds padded to six digits,
    // so 6 becomes 000006. An empty host or suffix still keeps its underscore.
    EXPECT_EQ(gw::format_task_id(c.host, c.pid, c.time, c.suffix), c.expected);
  }
}

TEST(TaskIdTest, NewIdNamesThisHostAndProcessAndIsLogged) {
  LogCapture::instance().clear();
  const std::string id = gw::get_task_id("pb");
  const std::string prefix = gw::platform::host_name() + "_" + std::to_string(getpid()) + "_";
  ASSERT_EQ(id.compare(0, prefix.size(), prefix), 0) << id;
  // After the host and pid come 14 date-time digits, a dot, 6 microsecond digits and the suffix.
  EXPECT_TRUE(std::regex_match(id.substr(prefix.size()), std::regex("[0-9]{14}\\.[0-9]{6}_pb")))
      << id;
  EXPECT_EQ(LogCapture::instance().count_message_at("DEBUG", "taskid=" + id), 1);
}

TEST(DeviceInfoTest, DescribesThisHost) {
  std::unique_ptr<com::zarq::kvr::vantrel::model::DeviceInfo> info(gw::fill_device_info());
  ASSERT_NE(info, nullptr);
  char name[256] = {};
  // Passing one byte less than the buffer size leaves the last zeroed byte as a terminator, even
  // if the name is cut short.
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  EXPECT_EQ(info->deviceid(), name);
  // An empty MAC is accepted. Otherwise it must be six uppercase hex pairs joined by dashes.
  EXPECT_TRUE(info->devicemac().empty() ||
              std::regex_match(info->devicemac(), std::regex("([0-9A-F]{2}-){5}[0-9A-F]{2}")))
      << info->devicemac();
  EXPECT_EQ(info->deviceharddisk(), "harddisk");
  EXPECT_EQ(info->devicecpu(), "cpu");
  EXPECT_EQ(info->cellphonenumber(), "cellphonenumber");
  EXPECT_EQ(info->cellphoneimei(), "cellphoneimei");
}

}  // namespace
