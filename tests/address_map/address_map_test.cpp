/*
 * Tests the process-wide address maps: ip and port redirections by exact key, and the local port
 * range used for binding. Results are checked through the lookups and through the DEBUG or ERROR
 * lines that LogCapture catches, emptied in SetUp. The last test runs writers and readers at once.
 * The maps outlive each test, so each test removes what it added before it ends.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvr_gateway/address_map.h"
#include "process/address/address_map.h"
#include "support/log_capture.h"

namespace gw = com::zarq::kvr::gateway;
using kvr_test::LogCapture;

namespace {

class AddressMapTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }
  // Exactly one DEBUG line with that message, so a change logged twice also fails.
  static bool logged(const std::string& message) {
    return LogCapture::instance().count_message_at("DEBUG", message) == 1;
  }
};

TEST_F(AddressMapTest, IpEntriesAddReplaceAndDelete) {
  std::string to;
  // Deleting a key that was never added changes nothing and only logs that it does not exist.
  gw::delete_ip_map("10.1.0.1");
  EXPECT_TRUE(logged("ip:10.1.0.1 do not exist"));
  EXPECT_FALSE(gw::find_ip_map("10.1.0.1", to));

  gw::add_ip_map("10.1.0.1", "127.0.0.1");
  EXPECT_TRUE(logged("set ip:10.1.0.1 mapping to ip:127.0.0.1"));
  ASSERT_TRUE(gw::find_ip_map("10.1.0.1", to));
  EXPECT_EQ(to, "127.0.0.1");

  // Keys match byte for byte: no case folding, no trimming.
  EXPECT_FALSE(gw::find_ip_map("10.1.0.1 ", to));
  gw::add_ip_map("Host.Example", "h2");
  EXPECT_FALSE(gw::find_ip_map("host.example", to));

  // A second entry for the same key replaces the first.
  gw::add_ip_map("10.1.0.1", "127.0.0.2");
  EXPECT_TRUE(logged("set ip:10.1.0.1 mapping to ip:127.0.0.2"));
  ASSERT_TRUE(gw::find_ip_map("10.1.0.1", to));
  EXPECT_EQ(to, "127.0.0.2");

  // Without this clear, the "do not exist" line from the first delete would make the later check
  // count two.
  LogCapture::instance().clear();
  gw::delete_ip_map("10.1.0.1");
  EXPECT_TRUE(logged("ip:10.1.0.1 has been removed"));
  EXPECT_FALSE(gw::find_ip_map("10.1.0.1", to));
  gw::delete_ip_map("10.1.0.1");
  EXPECT_TRUE(logged("ip:10.1.0.1 do not exist"));
  // Removes the other key so no entry outlives the test.
  gw::delete_ip_map("Host.Example");
}

TEST_F(AddressMapTest, PortEntriesAddReplaceAndDelete) {
  int to = 0;
  gw::delete_port_map(7001);
  EXPECT_TRUE(logged("port:7001 do not exist"));
  EXPECT_FALSE(gw::find_port_map(7001, to));

  // Targets of 0 or below are stored as given; the connection decides not to use them.
  for (int target : {9001, 0, -5}) {
    gw::add_port_map(7001, target);
    EXPECT_TRUE(logged("set port:7001 mapping to port:" + std::to_string(target)));
    ASSERT_TRUE(gw::find_port_map(7001, to));
    EXPECT_EQ(to, target);
  }

  LogCapture::instance().clear();
  gw::delete_port_map(7001);
  EXPECT_TRUE(logged("port:7001 has been removed"));
  EXPECT_FALSE(gw::find_port_map(7001, to));
  gw::delete_port_map(7001);
  EXPECT_TRUE(logged("port:7001 do not exist"));
}

TEST_F(AddressMapTest, LocalPortRange) {
  // Rows run in order, and each row's expected state follows from the rows before it.
  struct Step {
    const char* what;
    unsigned start, end;  // arguments of open_bind_port, unused for close
    bool close;
    bool on;
    unsigned start_after, end_after;
    bool refused;
  };
  // The refused 6000-5000 row expects the range switched off yet still reading 5000-5010 from the
  // reopen before it; an equal start and end is accepted.
  const Step steps[] = {
      {"open", 5000, 5010, false, true, 5000, 5010, false},
      {"close keeps the ports", 0, 0, true, false, 5000, 5010, false},
      {"reopen", 5000, 5010, false, true, 5000, 5010, false},
      {"start above end", 6000, 5000, false, false, 5000, 5010, true},
      {"empty range is accepted", 5200, 5200, false, true, 5200, 5200, false},
      {"full range", 0, 65535, false, true, 0, 65535, false},
  };
  for (const Step& s : steps) {
    LogCapture::instance().clear();
    if (s.close) {
      gw::close_bind_port();
    } else {
      gw::open_bind_port(s.start, s.end);
    }
    EXPECT_EQ(gw::is_bind_port(), s.on) << s.what;
    EXPECT_EQ(gw::get_start_port(), s.start_after) << s.what;
    EXPECT_EQ(gw::get_end_port(), s.end_after) << s.what;
    // local_port_range must agree with the three single getters in every row.
    const gw::LocalPortRange range = gw::local_port_range();
    EXPECT_EQ(range.on, s.on) << s.what;
    EXPECT_EQ(range.start, s.start_after) << s.what;
    EXPECT_EQ(range.end, s.end_after) << s.what;
    // Only the refused row logs the error, once.
    EXPECT_EQ(LogCapture::instance().count_message_at("ERROR", "Unacceptable port range"),
              s.refused ? 1 : 0)
        << s.what;
  }
  gw::close_bind_port();
}

TEST_F(AddressMapTest, ConcurrentChangesAndLookupsStayConsistent) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};

  // Readers see either no entry or the one target that belongs to the key, never a torn value,
  // and the port range always as one of the pairs that were set.
  gw::open_bind_port(5000, 5010);  // before the readers start: they check every range they see
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    // Readers run until the writers are joined, so they overlap every round of adds, deletes and
    // range changes.
    readers.emplace_back([&] {
      while (!stop.load()) {
        for (int w = 0; w < kWriters; ++w) {
          std::string to;
          if (gw::find_ip_map("10.2.0." + std::to_string(w), to) &&
              to != "127.0.1." + std::to_string(w)) {
            ++bad;
          }
          int port = 0;
          if (gw::find_port_map(8000 + w, port) && port != 9000 + w) ++bad;
        }
        const gw::LocalPortRange range = gw::local_port_range();
        // The writers set only 5000-5010 and 6000-6100, so any other width means start and end
        // came from different calls.
        if (range.end - range.start != 10 && range.end - range.start != 100) ++bad;
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // Each writer owns its own ip key and port key, so a reader finding a wrong target means a
    // torn or crossed value, not a race between writers.
    writers.emplace_back([w] {
      const std::string key = "10.2.0." + std::to_string(w);
      for (int i = 0; i < kRounds; ++i) {
        gw::add_ip_map(key, "127.0.1." + std::to_string(w));
        gw::add_port_map(8000 + w, 9000 + w);
        if (i % 2 == 0) {
          gw::open_bind_port(6000, 6100);
        } else {
          gw::open_bind_port(5000, 5010);
        }
        // Deleted at the end of every round, so readers see both the present and the absent state.
        gw::delete_ip_map(key);
        gw::delete_port_map(8000 + w);
      }
      // Left in place after the loop, so the checks below can tell the last ip write from the last
      // delete.
      gw::add_ip_map(key, "127.0.1." + std::to_string(w));
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(bad.load(), 0);
  for (int w = 0; w < kWriters; ++w) {
    std::string to;
    ASSERT_TRUE(gw::find_ip_map("10.2.0." + std::to_string(w), to));
    EXPECT_EQ(to, "127.0.1." + std::to_string(w));
    int port = 0;
    // The port entry's last call was a delete, so it must be gone.
    EXPECT_FALSE(gw::find_port_map(8000 + w, port));
    gw::delete_ip_map("10.2.0." + std::to_string(w));
  }
  // Every change was logged whole: one line per call.
  EXPECT_EQ(LogCapture::instance().count_containing("mapping to port:"), kWriters * kRounds);
  gw::close_bind_port();
}

}  // namespace
