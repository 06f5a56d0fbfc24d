#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"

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

}  // namespace
