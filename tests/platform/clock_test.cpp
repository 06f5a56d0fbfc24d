#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "support/child_environment.h"

namespace platform = com::zarq::kvr::gateway::platform;

namespace {

TEST(UniqueStampTest, StrictlyIncreasingAndUniqueAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;  // far more than one per millisecond
  const int64_t before = platform::wall_clock_ms();
  const int64_t first = platform::unique_stamp_ms();
  std::vector<std::vector<int64_t>> stamps(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&stamps, t] {
      stamps[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) stamps[t].push_back(platform::unique_stamp_ms());
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<int64_t> all;
  for (const auto& own : stamps) {
    EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
    EXPECT_EQ(std::adjacent_find(own.begin(), own.end()), own.end()) << "repeated stamp";
    all.insert(own.begin(), own.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
  // Stamps stay wall-clock milliseconds: never behind the clock, and a burst runs ahead of it
  // by at most one millisecond per stamp.
  const int64_t after = platform::wall_clock_ms();
  EXPECT_GE(first, before);
  EXPECT_GT(*all.begin(), first);
  EXPECT_LE(*all.rbegin(), std::max(after, first) + kThreads * kPerThread);
}

TEST(LocalTimeTest, AgreesWithTheWallClock) {
  const int64_t ms = platform::wall_clock_ms();
  const platform::LocalTime t = platform::local_time_now();
  EXPECT_GE(t.microseconds, 0);
  EXPECT_LT(t.microseconds, 1000000);
  std::tm copy = t.calendar;
  const int64_t seconds = static_cast<int64_t>(mktime(&copy));
  EXPECT_LE(std::llabs(seconds * 1000 + t.microseconds / 1000 - ms), 1000);
}

// The calendar that a child of a fork computes by itself agrees with the C library's: across the
// epoch, a leap day, the ends of centuries with and without a leap day, the first and the last
// second of the four-digit years, in zones east and west of UTC.
TEST(LocalTimeTest, TheCalendarByOffsetAgreesWithTheCLibrary) {
  const int64_t instants[] = {0,           -1,         86399,        86400,
                              951782400,   951868799,  4107542399,   4107542400,
                              -2208988800, 1700000000, 253402300799, -62135596800};
  const long offsets[] = {0, 8 * 3600, -(5 * 3600 + 1800), 12 * 3600 + 45 * 60, -12 * 3600};
  for (const int64_t instant : instants) {
    for (const long offset : offsets) {
      SCOPED_TRACE(testing::Message() << instant << " at " << offset);
      const time_t shifted = static_cast<time_t>(instant + offset);
      std::tm expected{};
      ASSERT_NE(gmtime_r(&shifted, &expected), nullptr);
      const std::tm got = platform::calendar_at(instant, offset);
      EXPECT_EQ(got.tm_year, expected.tm_year);
      EXPECT_EQ(got.tm_mon, expected.tm_mon);
      EXPECT_EQ(got.tm_mday, expected.tm_mday);
      EXPECT_EQ(got.tm_hour, expected.tm_hour);
      EXPECT_EQ(got.tm_min, expected.tm_min);
      EXPECT_EQ(got.tm_sec, expected.tm_sec);
      EXPECT_EQ(got.tm_wday, expected.tm_wday);
      EXPECT_EQ(got.tm_yday, expected.tm_yday);
      EXPECT_EQ(got.tm_gmtoff, offset);
    }
  }
}

// In a child of a fork, where the C library's time zone is not asked, the local time is the
// parent's: the child's and the parent's taken at once are at most a few seconds apart.
TEST(LocalTimeTest, AForkedChildKeepsTheParentsLocalTime) {
  // A zone with a half-hour offset, so that a child on UTC would show (a POSIX rule: no zone
  // files needed).
  const char* const zone = std::getenv("TZ");
  const std::string kept = zone != nullptr ? zone : "";
  setenv("TZ", "XST-5:30", 1);
  tzset();
  const platform::LocalTime before = platform::local_time_now();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const platform::LocalTime in_child = platform::local_time_now();
    const ssize_t n = write(fds[1], &in_child, sizeof in_child);
    _exit(n == static_cast<ssize_t>(sizeof in_child) ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  close(fds[1]);
  // The pipe holds what the child writes: a child that hangs cannot keep the test waiting.
  int status = 0;
  EXPECT_TRUE(kvr_test::wait_child(pid, std::chrono::seconds(10), &status));
  platform::LocalTime in_child{};
  const ssize_t n = read(fds[0], &in_child, sizeof in_child);
  close(fds[0]);
  if (zone != nullptr) {
    setenv("TZ", kept.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof in_child));
  EXPECT_EQ(before.calendar.tm_gmtoff, 5 * 3600 + 1800);
  EXPECT_EQ(in_child.calendar.tm_gmtoff, before.calendar.tm_gmtoff);
  std::tm a = before.calendar;
  std::tm b = in_child.calendar;
  // Both as if in UTC: only their difference counts.
  const int64_t apart = static_cast<int64_t>(timegm(&b)) - static_cast<int64_t>(timegm(&a));
  EXPECT_GE(apart, 0);
  EXPECT_LE(apart, 5);
}

}  // namespace
