/*
 * Tests of the gateway's logging: the shape of each line, long messages, the console switch, the
 * file log's lazy opening and its begin mark, a file that cannot be opened, and concurrent writers
 * racing a close. LogCapture records every line the logger writes, and the tests read its lines
 * or, for the file sink, the file itself. The fixture turns the file sink off and closes its file
 * before each test, and opens the console sink again afterwards, because some tests close it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvr_gateway/log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace gw = com::zarq::kvr::gateway;
using kvr_test::LogCapture;
using kvr_test::ScopedChdir;
using kvr_test::TempDir;

namespace {

// Reads in binary mode, so the text comes back byte for byte with its line ends.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The name the file log writes to in the current directory, built from the process id; the file
// tests chdir into a temporary folder so the file lands there.
std::string log_file_name() { return "pid_" + std::to_string(getpid()) + ".log"; }

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::instance().clear();
    gw::close_file_log();
    gw::close_log_file();
  }
  void TearDown() override {
    gw::close_file_log();
    gw::close_log_file();
    gw::open_cout_log();
  }
};

// Checks every level against one pattern: date, time to microseconds, the process id in brackets,
// the level, the message, and exactly one trailing newline.
TEST_F(LoggingTest, LineHasTimestampPidLevelMessageAndLineEnd) {
  gw::warning_print("value %d and %s", 7, "text");
  gw::error_print("e");
  gw::debug_print("d");
  const auto lines = LogCapture::instance().lines();
  ASSERT_EQ(lines.size(), 3u);
  const std::string pid = std::to_string(getpid());
  const std::regex shape("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} pid\\[" + pid +
                         "\\] (DEBUG|WARNING|ERROR): .*\n$");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_NE(lines[0].find(" pid[" + pid + "] WARNING: value 7 and text\n"), std::string::npos);
  EXPECT_NE(lines[1].find("] ERROR: e\n"), std::string::npos);
  EXPECT_NE(lines[2].find("] DEBUG: d\n"), std::string::npos);
}

// message_of strips the line's prefix, so equality proves that all 100000 characters came through.
TEST_F(LoggingTest, LongMessagesAreNeverCut) {
  const std::string text(100000, 'x');
  gw::debug_print("%s", text.c_str());
  ASSERT_EQ(LogCapture::instance().lines().size(), 1u);
  EXPECT_EQ(LogCapture::message_of(LogCapture::instance().lines()[0]), text);
}

// Stdout is captured before the switch, so output is absent only because the console sink was off
// between close_cout_log and open_cout_log.
TEST_F(LoggingTest, ConsoleSwitchSilencesStandardOutput) {
  testing::internal::CaptureStdout();
  gw::close_cout_log();
  gw::debug_print("hidden line");
  gw::open_cout_log();
  gw::debug_print("shown line");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("hidden line"), std::string::npos);
  EXPECT_NE(out.find("DEBUG: shown line\n"), std::string::npos);
}

// Old content must vanish and lines written before or while the sink is off must never reach the
// file. Turning the sink off and on again keeps the same file, so it holds a single begin mark.
// rfind(..., 0) tests for a prefix.
TEST_F(LoggingTest, FileIsOpenedOnTheFirstLineAfterTheSwitchWithABeginMark) {
  TempDir dir;
  ScopedChdir in(dir.path());
  std::ofstream(log_file_name()) << "old content\n";
  gw::debug_print("before the file log");
  testing::internal::CaptureStdout();
  gw::open_file_log();
  gw::debug_print("first");
  gw::close_file_log();
  gw::debug_print("while off");
  gw::open_file_log();
  gw::debug_print("second");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("open log file[" + log_file_name() + "] successfully!\n"), std::string::npos);

  const std::string text = read_file(dir.path() / log_file_name());
  ASSERT_EQ(text.rfind("\nBegin:\n", 0), 0u) << text;
  EXPECT_EQ(text.find("old content"), std::string::npos);
  EXPECT_EQ(text.find("before the file log"), std::string::npos);
  EXPECT_EQ(text.find("while off"), std::string::npos);
  const size_t first = text.find("DEBUG: first\n");
  const size_t second = text.find("DEBUG: second\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(text.find("Begin:", 2), std::string::npos);  // one opening only

  // Closing the file starts a new one, emptied, at the next line.
  gw::close_log_file();
  gw::debug_print("third");
  const std::string again = read_file(dir.path() / log_file_name());
  EXPECT_EQ(again.rfind("\nBegin:\n", 0), 0u);
  EXPECT_EQ(again.find("first"), std::string::npos);
  EXPECT_NE(again.find("DEBUG: third\n"), std::string::npos);
}

// A folder with the log file's name makes the open fail. Two lines are written but the failure
// must be printed only once, while the capture sink still receives both.
TEST_F(LoggingTest, FileThatCannotBeOpenedIsReportedOnce) {
  TempDir dir;
  ScopedChdir in(dir.path());
  std::filesystem::create_directory(log_file_name());  // a folder where the file would go
  testing::internal::CaptureStdout();
  gw::open_file_log();
  gw::debug_print("one");
  gw::debug_print("two");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string failed = "open log file[" + log_file_name() + "] failed!!\n";
  const size_t at = out.find(failed);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(failed, at + 1), std::string::npos);
  EXPECT_EQ(LogCapture::instance().lines().size(), 2u);  // the other sinks still get the lines
}

// The closer thread closes the file 50 times while four threads write 2000 lines each. Each close
// makes the next line start a new emptied file, so the file keeps only the lines after the last
// reopening. The check is that each kept line holds one writer's 200 letters, matching its index.
TEST_F(LoggingTest, ConcurrentWritersAndCloseNeverMixLines) {
  TempDir dir;
  ScopedChdir in(dir.path());
  gw::close_cout_log();
  gw::open_file_log();
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      const std::string body(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) gw::debug_print("w%d %s", t, body.c_str());
    });
  }
  std::thread closer([] {
    for (int i = 0; i < 50; ++i) gw::close_log_file();
  });
  for (auto& w : writers) w.join();
  closer.join();
  gw::close_log_file();

  EXPECT_EQ(LogCapture::instance().lines().size(), static_cast<size_t>(kThreads * kLines));
  // Every line in the file is whole: one writer's letters only.
  std::istringstream file(read_file(dir.path() / log_file_name()));
  std::string line;
  const std::regex whole("^.* DEBUG: w([0-3]) ([a-d]{200})$");
  int checked = 0;
  while (std::getline(file, line)) {
    // Each opening writes a blank line and then "Begin:", which are not log lines.
    if (line.empty() || line == "Begin:") continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    EXPECT_EQ(m[2].str(), std::string(200, static_cast<char>('a' + (m[1].str()[0] - '0'))));
    ++checked;
  }
  // Guards against a file that passes only because it is empty.
  EXPECT_GT(checked, 0);
}

}  // namespace
