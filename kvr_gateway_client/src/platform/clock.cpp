/*
 * Reads the wall and monotonic clocks, hands out strictly increasing stamps and builds local
 * calendar time. local_time_now calls localtime_r only while forks_since_load reports no fork, and
 * stores each offset it finds in g_utc_offset. After a fork it passes that stored offset to
 * calendar_at, which does the calendar arithmetic itself. A local time taken at load seeds the
 * offset.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/fork_count.h"

namespace com::zarq::kvr::gateway::platform {

namespace {

// Seconds east of UTC of this process's last local time.
std::atomic<long> g_utc_offset{0};

// Division that rounds toward negative infinity: floor_div(-1, 86400) is -1 where plain / gives 0,
// so an instant before the epoch falls on the previous day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

}  // namespace

int64_t wall_clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t monotonic_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t unique_stamp_ms() {
  static std::atomic<int64_t> last{0};
  const int64_t now = wall_clock_ms();
  int64_t previous = last.load(std::memory_order_relaxed);
  int64_t next;
  do {
    // When two calls read the same millisecond, say 1000, the first stores 1000 and the second,
    // seeing previous 1000, gets 1001. A failed exchange reloads previous and computes again.
    next = now > previous ? now : previous + 1;
  } while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
  return next;
}

LocalTime local_time_now() {
  struct timeval now {};
  gettimeofday(&now, nullptr);
  LocalTime result{};
  result.microseconds = static_cast<long>(now.tv_usec);
  if (forks_since_load() != 0) {
    result.calendar = calendar_at(now.tv_sec, g_utc_offset.load(std::memory_order_relaxed));
    return result;
  }
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &result.calendar);
  // Stored so that a child forked later computes its calendar with this offset.
  g_utc_offset.store(result.calendar.tm_gmtoff, std::memory_order_relaxed);
  return result;
}

std::tm calendar_at(int64_t seconds, long utc_offset) {
  constexpr int64_t kDay = 86400;
  const int64_t local = seconds + utc_offset;
  const int64_t days = floor_div(local, kDay);
  const int64_t of_day = local - days * kDay;
  // The proleptic Gregorian calendar in eras of 400 years (146097 days), from 0000-03-01, so
  // that a leap day ends its year.
  const int64_t from_march = days + 719468;
  const int64_t era = floor_div(from_march, 146097);
  const int64_t day_of_era = from_march - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // For the epoch: from_march is 719468, era 4, day_of_era 135080, year_of_era 369, day_of_year
  // 306 and month_from_march 10. That gives January (10 - 9), day 306 - 306 + 1, year 369 + 1600 +
  // 1 = 1970.
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Days before each month in a common year.
  static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  std::tm t{};
  t.tm_year = static_cast<int>(year - 1900);
  t.tm_mon = static_cast<int>(month - 1);
  t.tm_mday = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  t.tm_hour = static_cast<int>(of_day / 3600);
  t.tm_min = static_cast<int>(of_day % 3600 / 60);
  t.tm_sec = static_cast<int>(of_day % 60);
  t.tm_wday = static_cast<int>(floor_mod(days + 4, 7));  // 1970-01-01 was a Thursday
  // The leap day is added only from March on. month and year count from January here, after the
  // shift back.
  t.tm_yday = kBefore[t.tm_mon] + t.tm_mday - 1 + (leap && t.tm_mon > 1 ? 1 : 0);
  t.tm_isdst = -1;
  t.tm_gmtoff = utc_offset;
  return t;
}

namespace {

// A child forked before this process's first local time still finds an offset.
[[maybe_unused]] const LocalTime g_time_at_load = local_time_now();

}  // namespace

void sleep_ms(int64_t milliseconds) {
  if (milliseconds <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace com::zarq::kvr::gateway::platform
