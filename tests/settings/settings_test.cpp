/*
 * Tests the gateway settings module: the integer property table that init_env fills, the seven
 * switch flags derived from it, the configuration file parser and its search order, SIGPIPE
 * handling, and the numeric parser. The fixture gives each test an empty temporary working folder
 * and holds both environment variables at null, then undoes this in reverse order. Tests that need
 * an untouched process run their checks in re-executed death-test children. Results are checked
 * through the LogCapture singleton, which is cleared before each fixture test so that message
 * counts cover only that test.
 */
#include <signal.h>

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/settings.h"
#include "process/properties/config_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace gw = com::zarq::kvr::gateway;
using kvr_test::LogCapture;
using kvr_test::ScopedChdir;
using kvr_test::ScopedEnv;
using kvr_test::TempDir;

namespace {

// Runs init_env in an empty working folder with no configuration folder named.
class SettingsTest : public ::testing::Test {
 protected:
  // Clearing the log first means earlier tests' output cannot raise the counts. Changing into dir_
  // means relative configuration paths resolve only inside the empty temporary folder.
  void SetUp() override {
    LogCapture::instance().clear();
    chdir_ = std::make_unique<ScopedChdir>(dir_.path());
    env_ = std::make_unique<ScopedEnv>("ZARQ_VANTREL_ENV_CONFIG_FOLDER", nullptr);
    trace_ = std::make_unique<ScopedEnv>("ZARQ_VANTREL_CLIENT_TRACE", nullptr);
  }
  // Undoes SetUp in the reverse order, so the environment is restored before the working folder is
  // left.
  void TearDown() override {
    trace_.reset();
    env_.reset();
    chdir_.reset();
  }

  // Declared first, so it is destroyed last, after chdir_ has moved the process out of the folder.
  TempDir dir_;
  std::unique_ptr<ScopedChdir> chdir_;
  std::unique_ptr<ScopedEnv> env_;
  std::unique_ptr<ScopedEnv> trace_;
};

// The getter and the setter both return ERR_UNKNOWN_PROPERTY here, which shows the table is empty
// before init_env. The flags already hold their initial values at that point.
TEST(SettingsBeforeInit, TableIsEmptyAndFlagsHaveTheirLoadValues) {
  // A fresh process: run the checks in a re-executed child, whatever ran before here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits 0 only if every condition holds. The empty pattern accepts any stderr output.
  EXPECT_EXIT(
      {
        bool ok = gw::get_int_property_value("connect_wait_time") == gw::ERR_UNKNOWN_PROPERTY &&
                  gw::set_int_property_value("connect_wait_time", 1) == gw::ERR_UNKNOWN_PROPERTY &&
                  gw::is_trace() && gw::is_heartbeat_trace() && gw::is_compress() &&
                  gw::is_response_callback() && !gw::is_forbid_destruct() &&
                  !gw::is_etime_reconnect() && gw::is_node_auto() &&
                  std::string(gw::get_dll_version()) == "cpp_3.3.0_20251218";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The body does nothing; only the handler's address is compared.
void host_sigpipe_handler(int) {}

// What init_env leaves SIGPIPE as, in a fresh process whose SIGPIPE was set to `before` first.
void (*sigpipe_after_init_env(void (*before)(int)))(int) {
  // Value-initialised, so sa_flags is zero. The handler is installed before init_env runs, then
  // read back without being changed.
  struct sigaction action {};
  action.sa_handler = before;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  gw::init_env();
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  return current.sa_handler;
}

// Each case runs in its own child, so the SIG_IGN left by the first case cannot carry into the
// second.
TEST(SettingsInitEnv, IgnoresSigpipeUnlessTheHostHandlesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(sigpipe_after_init_env(SIG_DFL) == SIG_IGN ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      std::exit(sigpipe_after_init_env(host_sigpipe_handler) == &host_sigpipe_handler ? 0 : 1),
      ::testing::ExitedWithCode(0), "");
}

// A fresh init_env with no configuration file gives these values. The dump must match them name
// for name and in the same order.
TEST_F(SettingsTest, InitEnvGivesTheDefaultsInTableOrder) {
  gw::init_env();
  const std::vector<std::pair<const char*, int>> defaults = {
      {"connect_wait_time", 30},
      {"send_wait_timeout", 30},
      {"recv_wait_timeout", 30},
      {"recv_n_timeout", 3},
      {"discovery_server_wait_timeout", 30},
      {"heartbeat_sleep_time", 3},
      {"server_heartbeat_timeout", 60},
      {"subscribe_response_message_wait_time", 30},
      {"subscribe_try_count", 10},
      {"mdquery_response_message_wait_time", 30},
      {"playback_response_message_wait_time", 30},
      {"thread_pool_init_size", 5},
      {"thread_pool_max_size", 100},
      {"max_fetch_message_count", 10},
      {"playback_end_status_wait_payload_time", 3},
      {"thread_sleep_time", 100},
      {"traffic_check_gap", 10000},
      {"nodata_check_gap", 10000},
      {"heartbeat_trace", 1},
      {"global_trace", 1},
      {"compress_switch", 1},
      {"response_callback", 0},
      {"login_try_count", 5},
      {"login_discovery_try_count", 5},
      {"forbid_destruct", 0},
      {"etime_reconnect", 0},
      {"node_auto", 1},
      {"decompress_thread_cpu_id", -1}};
  for (const auto& [name, value] : defaults) {
    // Streaming the name reports which property differs.
    EXPECT_EQ(gw::get_int_property_value(name), value) << name;
  }
  EXPECT_FALSE(gw::is_response_callback());

  // The dump lists the entries in the same order, between two rules.
  std::vector<std::string> dump;
  for (const auto& line : LogCapture::instance().lines()) {
    const std::string message = LogCapture::message_of(line);
    // rfind at position 0 tests for the prefix only.
    if (message.rfind("=== property[", 0) == 0) dump.push_back(message);
  }
  // ASSERT stops the test before the indexed loop could read past either vector.
  ASSERT_EQ(dump.size(), defaults.size());
  for (size_t i = 0; i < dump.size(); ++i) {
    EXPECT_EQ(dump[i], "=== property[" + std::string(defaults[i].first) + "] = [" +
                           std::to_string(defaults[i].second) + "]");
  }
  // Exactly two log lines consist of 56 '=' characters: the rules before and after the dump.
  EXPECT_EQ(LogCapture::instance().count_message(std::string(56, '=')), 2);
}

TEST_F(SettingsTest, SetRederivesEverySwitchFromTheTable) {
  gw::init_env();
  EXPECT_EQ(gw::set_int_property_value("no_such_property", 1), gw::ERR_UNKNOWN_PROPERTY);

  // Moves two flags away from their table values: compress_switch is 1 and response_callback is 0.
  gw::close_compress();
  gw::open_response_callback();
  // An unknown name leaves the flags as the open_/close_ calls put them.
  EXPECT_EQ(gw::set_int_property_value("nope", 3), gw::ERR_UNKNOWN_PROPERTY);
  EXPECT_FALSE(gw::is_compress());
  EXPECT_TRUE(gw::is_response_callback());
  // Any known property re-derives all seven flags.
  EXPECT_EQ(gw::set_int_property_value("thread_sleep_time", 100), 0);
  EXPECT_TRUE(gw::is_compress());
  EXPECT_FALSE(gw::is_response_callback());

  // A value of 2 turns trace off, so 1 and not just any non-zero value is what keeps it on.
  EXPECT_EQ(gw::set_int_property_value("global_trace", 2), 0);
  EXPECT_FALSE(gw::is_trace());
  // The setter stores a negative CPU id, while the file parser refuses -3 (see the NegativeCpuId
  // case).
  EXPECT_EQ(gw::set_int_property_value("decompress_thread_cpu_id", -7), 0);
  EXPECT_EQ(gw::get_int_property_value("decompress_thread_cpu_id"), -7);
  EXPECT_EQ(gw::set_int_property_value("forbid_destruct", 1), 0);
  EXPECT_TRUE(gw::is_forbid_destruct());
  EXPECT_EQ(gw::set_int_property_value("etime_reconnect", 1), 0);
  EXPECT_TRUE(gw::is_etime_reconnect());
  EXPECT_EQ(gw::set_int_property_value("node_auto", 0), 0);
  EXPECT_FALSE(gw::is_node_auto());
}

TEST_F(SettingsTest, SetterLogsOnlyWhileTraceWasOnWhenItBegan) {
  gw::init_env();
  // Drops the dump lines so that only setter messages are counted.
  LogCapture::instance().clear();
  // The setter decides whether to log before applying the value. This call logs even though it
  // turns trace off, and the next call is silent even though it turns trace on.
  gw::set_int_property_value("global_trace", 0);  // trace was on: logged
  gw::set_int_property_value("global_trace", 1);  // trace was off: not logged
  EXPECT_EQ(LogCapture::instance().count_message("=== property [global_trace] set to [0] ==="), 1);
  EXPECT_EQ(LogCapture::instance().count_message("=== property [global_trace] set to [1] ==="), 0);
}

// A second init_env reloads the defaults instead of keeping values set after the first.
TEST_F(SettingsTest, SecondInitEnvRestoresTheDefaults) {
  gw::init_env();
  gw::set_int_property_value("login_try_count", 1);
  gw::init_env();
  EXPECT_EQ(gw::get_int_property_value("login_try_count"), 5);
}

TEST_F(SettingsTest, TraceVariableHoldsOnlyUntilTheTableTakesOver) {
  dir_.write(gw::kConfigFileName, "global_trace=0\n");
  ScopedEnv trace("ZARQ_VANTREL_CLIENT_TRACE", "");
  // The flag is closed and the trace variable is present but empty. The file's global_trace=0 is
  // applied after these, so the flag ends false.
  gw::close_trace();
  gw::init_env();
  EXPECT_FALSE(gw::is_trace());  // the file's value took over from the variable
}

struct FileCase {
  const char* name;
  const char* content;
  const char* property;
  int expected;
  // An empty string only skips the check. The absence of other lines is not verified.
  const char* log_line;  // a line that must be logged, or "" for none expected
};

// Adds a parameter to the fixture, so each case still gets a fresh folder and environment.
class ConfigFileTest : public SettingsTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ConfigFileTest, LinesApplyAsTheRulesSay) {
  const FileCase& c = GetParam();
  dir_.write(gw::kConfigFileName, c.content);
  gw::init_env();
  EXPECT_EQ(gw::get_int_property_value(c.property), c.expected);
  // Each init_env logs exactly one "config file=" line naming the file it read.
  EXPECT_EQ(LogCapture::instance().count_message("config file=" + std::string(gw::kConfigFileName)),
            1);
  if (*c.log_line != '\0') EXPECT_EQ(LogCapture::instance().count_message(c.log_line), 1);
}

// Worked cases: "abc" parses as 0 and is applied with a log line, and "12s" gives 12. -1 and -3
// are refused, so 30 and -1 stay. 99999999999 is clamped to 2147483647 and refused, while exactly
// INT_MAX is accepted. Comments, empty values, empty keys and lines without '=' change nothing.
// When a name repeats, the last line wins, even without a final newline.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigFileTest,
    ::testing::Values(
        FileCase{"Blanks", " \tconnect_wait_time \t= \t7\t \n", "connect_wait_time", 7,
                 "=== property [connect_wait_time] set to [7] by file ==="},
        FileCase{"CrLf", "connect_wait_time=8\r\nrecv_n_timeout=4\r\n", "recv_n_timeout", 4,
                 "=== property [recv_n_timeout] set to [4] by file ==="},
        FileCase{"NotANumber", "connect_wait_time=abc\n", "connect_wait_time", 0,
                 "=== property [connect_wait_time] set to [0] by file ==="},
        FileCase{"TrailingText", "connect_wait_time=12s\n", "connect_wait_time", 12, ""},
        FileCase{"Negative", "connect_wait_time=-1\n", "connect_wait_time", 30,
                 "*** invalid property[connect_wait_time] value[-1] ***"},
        FileCase{"NegativeCpuId", "decompress_thread_cpu_id=-3\n", "decompress_thread_cpu_id", -1,
                 "*** invalid property[decompress_thread_cpu_id] value[-3] ***"},
        FileCase{"BeyondInt", "connect_wait_time=99999999999\n", "connect_wait_time", 30,
                 "*** invalid property[connect_wait_time] value[2147483647] ***"},
        FileCase{"IntMax", "connect_wait_time=2147483647\n", "connect_wait_time", INT_MAX, ""},
        FileCase{"Unknown", "foo=3\n", "connect_wait_time", 30,
                 "=== unknown property[foo] value[3] ==="},
        FileCase{"Comment", "#connect_wait_time=5\n", "connect_wait_time", 30, ""},
        FileCase{"EmptyValue", "connect_wait_time=\n", "connect_wait_time", 30, ""},
        FileCase{"EmptyKey", "=5\n", "connect_wait_time", 30, ""},
        FileCase{"NoEquals", "connect_wait_time 5\n", "connect_wait_time", 30, ""},
        FileCase{"LastLineWins", "connect_wait_time=5\nconnect_wait_time=6", "connect_wait_time", 6,
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The 5000-digit value goes past the line limit. The value read is beyond int and is refused, so
// 30 stays. The rest of the long line is not read as a new line, so the following recv_n_timeout=9
// still applies.
TEST_F(SettingsTest, OverlongLineIsCutAndReadingGoesOn) {
  const std::string long_line = "connect_wait_time=" + std::string(5000, '1') + "\n";
  dir_.write(gw::kConfigFileName, long_line + "recv_n_timeout=9\n");
  gw::init_env();
  EXPECT_EQ(gw::get_int_property_value("connect_wait_time"), 30);  // beyond int: refused
  EXPECT_EQ(gw::get_int_property_value("recv_n_timeout"), 9);
}

TEST_F(SettingsTest, CrLfAfterALineOfTheFullLengthIsItsEnd) {
  // 2046 characters, then "\r\n": the "\r" is the line end, so the value is empty.
  const std::string line = "connect_wait_time" + std::string(2028, ' ') + "=";
  dir_.write(gw::kConfigFileName, line + "\r\nrecv_n_timeout=9\r\n");
  gw::init_env();
  // The value is empty, so the line is skipped. The '\n' after the '\r' must not disturb the next
  // line.
  EXPECT_EQ(gw::get_int_property_value("connect_wait_time"), 30);  // skipped, not set to 0
  EXPECT_EQ(gw::get_int_property_value("recv_n_timeout"), 9);
}

TEST_F(SettingsTest, SkippedLinesLogNothing) {
  // One line of each skipped kind: a comment, an empty value, an empty key, no '=', and a blank
  // line.
  dir_.write(gw::kConfigFileName, "#a=1\nb=\n=3\nno equals\n\n");
  gw::init_env();
  EXPECT_EQ(LogCapture::instance().count_containing("property ["), 0);
  EXPECT_EQ(LogCapture::instance().count_containing("invalid property"), 0);
  EXPECT_EQ(LogCapture::instance().count_containing("unknown property"), 0);
}

// Search order: the named folder's file first, then config/ under the working folder, then the
// working folder itself.
TEST_F(SettingsTest, SearchOrderOfTheConfigurationFile) {
  TempDir named;
  dir_.write(std::string("config/") + gw::kConfigFileName, "recv_n_timeout=11\n");
  dir_.write(gw::kConfigFileName, "recv_n_timeout=12\n");
  {
    // The named folder holds no file: "config/" serves.
    ScopedEnv folder("ZARQ_VANTREL_ENV_CONFIG_FOLDER", named.path().c_str());
    gw::init_env();
    EXPECT_EQ(gw::get_int_property_value("recv_n_timeout"), 11);
    // A "conf 1=" line with the named path shows that folder was tried before config/.
    EXPECT_EQ(LogCapture::instance().count_message("conf 1=" +
                                                   (named.path() / gw::kConfigFileName).string()),
              1);
  }
  {
    named.write(gw::kConfigFileName, "recv_n_timeout=10\n");
    ScopedEnv folder("ZARQ_VANTREL_ENV_CONFIG_FOLDER", named.path().c_str());
    gw::init_env();
    EXPECT_EQ(gw::get_int_property_value("recv_n_timeout"), 10);
  }
  {
    // An empty folder name is skipped.
    ScopedEnv folder("ZARQ_VANTREL_ENV_CONFIG_FOLDER", "");
    // Clears the log so the count covers this init_env only. The bare "conf 1=" line shows an
    // empty name is logged but not searched.
    LogCapture::instance().clear();
    gw::init_env();
    EXPECT_EQ(gw::get_int_property_value("recv_n_timeout"), 11);
    EXPECT_EQ(LogCapture::instance().count_message("conf 1="), 1);
  }
  // With config/ emptied, the working folder's file serves.
  std::filesystem::remove(dir_.path() / "config" / gw::kConfigFileName);
  gw::init_env();
  EXPECT_EQ(gw::get_int_property_value("recv_n_timeout"), 12);
}

// Parses like atoi: leading blanks and a sign are allowed, trailing text is ignored, and text with
// no digits gives 0. An out-of-range number returns false and is clamped to INT_MAX or INT_MIN.
TEST(PropertyValue, ParsesAsAtoiWithoutOverflow) {
  struct Case {
    const char* text;
    bool in_range;
    int value;
  } cases[] = {{"42", true, 42},
               {"  +7", true, 7},
               {"-5x", true, -5},
               {"abc", true, 0},
               {"", true, 0},
               {"2147483647", true, INT_MAX},
               {"-2147483648", true, INT_MIN},
               {"2147483648", false, INT_MAX},
               {"-2147483649", false, INT_MIN},
               {"123456789012345678901234567890", false, INT_MAX}};
  for (const auto& c : cases) {
    // The sentinel 99 proves the value is written in every case, including those that return
    // false.
    int value = 99;
    EXPECT_EQ(gw::parse_property_value(c.text, &value), c.in_range) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

}  // namespace
