/*
 * Tests the query library's log writer: the exact line format for each level, printf-style
 * messages of any length, the shape of task ids, the first line creating the per-process file, the
 * on/off switches of the console and file sinks, and concurrent writing shared with the gateway's
 * writer. Expectations read the file back through LogTail, which sees only what was written after
 * it was made. Each test that turns a sink off turns it back on when it ends.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvr_gateway/log.h"
#include "query_client/query_log_line.h"
#include "query_client/query_test_env.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "vantrel_query/query_log.h"
#include "vantrel_query/query_utils.h"

namespace kvr_test {
namespace {

namespace query = com::zarq::kvr::query;

using com::zarq::kvr::gateway::platform::LocalTime;

// Fills struct tm with its offsets (years since 1900, months counted from 0). All other tm fields
// stay zero.
LocalTime at(int year, int month, int day, int hour, int minute, int second, long microseconds) {
  LocalTime time{};
  time.calendar.tm_year = year - 1900;
  time.calendar.tm_mon = month - 1;
  time.calendar.tm_mday = day;
  time.calendar.tm_hour = hour;
  time.calendar.tm_min = minute;
  time.calendar.tm_sec = second;
  time.microseconds = microseconds;
  return time;
}

struct LineCase {
  int level;
  LocalTime time;
  long pid;
  const char* text;
  const char* line;
};

class QueryLogLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(QueryLogLineTest, Format) {
  const LineCase& c = GetParam();
  // Per the table, microseconds are cut to milliseconds and printed as six digits: 45999 becomes
  // "000045" and 999 becomes "000000". Levels 0 to 2 map to DEBUG, WARNING and ERROR, and any
  // other level maps to UNKNOWN.
  EXPECT_EQ(query::query_format_log_line(c.level, c.text, c.time, c.pid), c.line);
}

// The last timestamp field is milliseconds printed with six digits.
INSTANTIATE_TEST_SUITE_P(
    Table, QueryLogLineTest,
    ::testing::Values(LineCase{0, at(2024, 3, 5, 9, 8, 7, 45999), 1234, "hello",
                               "2024-03-05 09:08:07.000045 pid[1234] DEBUG: hello\n"},
                      LineCase{1, at(2024, 3, 5, 9, 8, 7, 5000), 1, "w",
                               "2024-03-05 09:08:07.000005 pid[1] WARNING: w\n"},
                      LineCase{2, at(1999, 12, 31, 23, 59, 59, 999999), 4194304, "e",
                               "1999-12-31 23:59:59.000999 pid[4194304] ERROR: e\n"},
                      LineCase{3, at(2024, 1, 1, 0, 0, 0, 0), 7, "",
                               "2024-01-01 00:00:00.000000 pid[7] UNKNOWN: \n"},
                      LineCase{-1, at(2024, 1, 1, 0, 0, 0, 999), 7, "x",
                               "2024-01-01 00:00:00.000000 pid[7] UNKNOWN: x\n"}));

// The line up to its message: "<date> <time> pid[<pid>] <LEVEL>: ".
bool has_line_prefix(const std::string& line) {
  // Accepts only DEBUG and ERROR, the two levels the test below writes. The fraction starts with
  // 000 because milliseconds fill only its last three digits.
  static const std::regex prefix(
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.000\d{3} pid\[\d+\] (DEBUG|ERROR): )");
  // Cuts the line at the first ": " so that the message text, which may contain anything, stays
  // out of the match.
  const auto end = line.find(": ");
  return end != std::string::npos && std::regex_match(line.substr(0, end + 2), prefix);
}

TEST(QueryLog, PrintfMessagesAtFullLength) {
  LogTail log;
  query::query_debug_print("%s|%d|%05.1f|%c", "abc", -42, 3.14159, 'z');
  const std::string big(100000, 'q');
  query::query_error_print("[%s]", big.c_str());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(log.count("DEBUG", "abc|-42|003.1|z"), 1);
  EXPECT_EQ(log.count("ERROR", "[" + big + "]"), 1);
  for (const auto& line : lines) EXPECT_TRUE(has_line_prefix(line)) << line.substr(0, 80);
}

TEST(QueryLog, TaskIdShapeAndLine) {
  LogTail log;
  const std::string id = query::query_get_task_id("u1", 1001);
  // A task id is <user>_<number>_<timestamp of 14 digits starting 20>.<milliseconds as six
  // digits>, and the id is also logged at DEBUG.
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(u1_1001_20\d{12}\.000\d{3})"))) << id;
  EXPECT_EQ(log.count("DEBUG", "taskid=" + id), 1);
  // An empty user and a negative number are kept as given, which leaves the id starting with an
  // underscore.
  const std::string negative = query::query_get_task_id("", -5);
  EXPECT_TRUE(std::regex_match(negative, std::regex(R"(_-5_20\d{12}\.000\d{3})"))) << negative;
}

// Returns an empty string when the file cannot be opened.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh process: its first query log line creates the log file, which starts with an empty
// line and "Begin:". The child checks and reports through its exit code.
TEST(QueryLogDeathTest, FirstLineCreatesTheFile) {
  // The child runs in its own fresh TempDir, so no log file exists until its first line is
  // written.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempDir folder;
        ScopedChdir in(folder.path());
        query::query_close_cout_log();
        query::query_debug_print("first %d", 1);
        const std::string file = "pid_" + std::to_string(getpid()) + ".log";
        const std::string text = read_all(file);
        const std::string head = "\nBegin:\n";
        const bool ok = text.compare(0, head.size(), head) == 0 &&
                        std::regex_match(text.substr(head.size()),
                                         std::regex(R"(\S+ \S+ pid\[\d+\] DEBUG: first 1\n)"));
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct SwitchCase {
  bool cout_on;
  bool file_on;
};

class QueryLogSwitchTest : public ::testing::TestWithParam<SwitchCase> {
 protected:
  // Turns both sinks back on so that later tests start with console and file output.
  ~QueryLogSwitchTest() override {
    query::query_open_cout_log();
    query::query_open_file_log();
  }
};

TEST_P(QueryLogSwitchTest, EachSinkFollowsItsSwitch) {
  const SwitchCase& c = GetParam();
  c.cout_on ? query::query_open_cout_log() : query::query_close_cout_log();
  c.file_on ? query::query_open_file_log() : query::query_close_file_log();
  const std::string tag = "switch-probe-" + std::to_string(c.cout_on) + std::to_string(c.file_on);
  // Made after the switches are set, so only the probe line can be counted.
  LogTail log;
  ::testing::internal::CaptureStdout();
  query::query_debug_print("%s", tag.c_str());
  // Flushing before the capture ends makes sure the probe text is in `out`.
  std::cout.flush();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find(tag) != std::string::npos, c.cout_on) << out;
  EXPECT_EQ(log.count("DEBUG", tag), c.file_on ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, QueryLogSwitchTest,
                         ::testing::Values(SwitchCase{true, true}, SwitchCase{true, false},
                                           SwitchCase{false, true}, SwitchCase{false, false}));

// The gateway's writer and this one share "pid_<pid>.log": lines of both, written at once from
// several threads, all arrive whole, once, in each writer's order, under a single "Begin:".
// The gateway's host sink never sees a query line.
TEST(QueryLogSharedFile, BothWritersLinesArriveWhole) {
  namespace gw = com::zarq::kvr::gateway;
  // The gateway's host sink is cleared so that its counts below cover only this test.
  LogCapture& host_sink = LogCapture::instance();
  host_sink.clear();
  // Both writers go to the shared file, and both console sinks are off during the run.
  gw::open_file_log();
  gw::close_cout_log();
  query::query_close_cout_log();
  LogTail log;

  // Two writers of each library make four threads, each printing 300 lines of over 300 characters.
  constexpr int kWriters = 2;
  constexpr int kLines = 300;
  const std::string payload(300, '#');
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kLines; ++i) gw::debug_print("gw-%d-%04d|%s", w, i, payload.c_str());
    });
    threads.emplace_back([&, w] {
      for (int i = 0; i < kLines; ++i) {
        query::query_debug_print("q-%d-%04d|%s", w, i, payload.c_str());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Restores the gateway's file and console sinks and the query console sink.
  gw::close_file_log();
  gw::open_cout_log();
  query::query_open_cout_log();

  std::map<std::string, int> next;  // writer tag -> next expected line number
  int whole = 0;
  for (const auto& line : log.lines()) {
    const std::string message = LogCapture::message_of(line);
    // A message is "<writer>-<4-digit number>|<payload>". The last '-' before '|' splits it, so
    // "q-1-0042|###" gives writer "q-1" and number 42.
    const auto dash = message.rfind('-', message.find('|'));
    ASSERT_NE(dash, std::string::npos) << line.substr(0, 120);
    const std::string writer = message.substr(0, dash);
    // Full equality rejects any line that was cut short or merged with another.
    ASSERT_EQ(message, writer + "-" + message.substr(dash + 1, 4) + "|" + payload)
        << line.substr(0, 120);
    // Each writer's numbers must arrive as 0, 1, 2 and so on. next[writer] starts at 0 through the
    // map's default value.
    EXPECT_EQ(std::stoi(message.substr(dash + 1, 4)), next[writer]++) << writer;
    ++whole;
  }
  // 2 * 2 * 300 = 1200 whole lines, none lost or doubled.
  EXPECT_EQ(whole, 2 * kWriters * kLines);
  std::ifstream in(log_file_path(), std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // find and rfind agree only when "Begin:" appears at most once.
  EXPECT_EQ(all.find("Begin:"), all.rfind("Begin:"));
  EXPECT_EQ(host_sink.count_containing("q-"), 0);
  EXPECT_EQ(host_sink.count_containing("gw-"), kWriters * kLines);
}

}  // namespace
}  // namespace kvr_test
