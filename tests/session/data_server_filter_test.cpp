// The choice of data servers from a discovery reply, with the node_auto switch on and off.
#include <gtest/gtest.h>

#include "session/data_server_filter.h"
#include "support/log_capture.h"

namespace {

namespace gw = com::zarq::kvr::gateway;
using kvr_test::LogCapture;

// One case holds the node_auto switch, the preset ips, the expected servers and the lines that
// must each appear exactly once in the log.
struct FilterCase {
  const char* name;
  bool node_auto;
  std::vector<std::string> presets;
  std::vector<std::string> expected;  // "ip:port", in order
  std::vector<std::string> lines;     // each logged exactly once
};

class DataServerFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(DataServerFilterTest, ChoosesInOrder) {
  const FilterCase& c = GetParam();
  google::protobuf::RepeatedPtrField<com::zarq::kvr::vantrel::model::ServerInfo> servers;
  for (const auto& [ip, port] : std::vector<std::pair<std::string, int>>{
           {"10.0.0.1", 1}, {"10.0.0.2", 2}, {"10.0.0.1", 3}, {"", 4}}) {
    auto* server = servers.Add();
    server->set_ip(ip);
    server->set_port(port);
  }
  // The log capture is one instance for the whole process, so it is cleared here to count only
  // this case's lines.
  LogCapture::instance().clear();
  std::vector<std::string> chosen;
  for (const auto& s : gw::select_data_servers(servers, c.presets, c.node_auto)) {
    chosen.push_back(s.ip + ":" + std::to_string(s.port));
  }
  EXPECT_EQ(chosen, c.expected);
  // Requiring a count of exactly 1 also fails a line that is logged twice.
  for (const auto& line : c.lines) EXPECT_EQ(LogCapture::instance().count_message(line), 1) << line;
  // With node_auto on, the selection must log nothing, whatever the presets are.
  if (c.node_auto) EXPECT_TRUE(LogCapture::instance().lines().empty());
}

const std::vector<std::string> kAll = {"10.0.0.1:1", "10.0.0.2:2", "10.0.0.1:3", ":4"};

INSTANTIATE_TEST_SUITE_P(
    Cases, DataServerFilterTest,
    ::testing::Values(FilterCase{"node_auto_takes_all", true, {"10.0.0.2"}, kAll, {}},
                      FilterCase{"preset_matching_two",
                                 false,
                                 {"10.0.0.1"},
                                 {"10.0.0.1:1", "10.0.0.1:3"},
                                 {"match 2 data server ip"}},
                      FilterCase{"presets_in_their_order",
                                 false,
                                 {"10.0.0.9", "10.0.0.2", "10.0.0.1"},
                                 {"10.0.0.2:2", "10.0.0.1:1", "10.0.0.1:3"},
                                 {"ip: 10.0.0.9 access denied", "match 3 data server ip"}},
                      FilterCase{"no_preset_matches",
                                 false,
                                 {"10.0.0.8", "10.0.0.9"},
                                 kAll,
                                 {"ip: 10.0.0.8 access denied", "ip: 10.0.0.9 access denied",
                                  "all preset ips are access denied, set to normal ips"}},
                      FilterCase{"no_presets",
                                 false,
                                 {},
                                 kAll,
                                 {"all preset ips are access denied, set to normal ips"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
