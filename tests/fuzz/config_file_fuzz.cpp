// The configuration file with any content: after the table is reset and the file read, every
// property holds what a plain reading of the file's rules gives (the last accepted line for it
// wins, else its default), and no other name appears in the table.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "fuzz/fuzz_target.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "process/log/sink_thread.h"
#include "process/properties/config_file.h"
#include "process/properties/property_table.h"

namespace {

namespace gw = com::zarq::kvr::gateway;

std::string g_file;
std::map<std::string, int> g_defaults;

// Collects the table as its dump lists it, so the names come from the table itself. It runs on
// the library's log thread.
class DumpSink : public gw::LogInterface {
 public:
  void log(const std::string& line) override {
    if (!listening) return;
    static const std::string kEntry = "=== property[";
    const size_t at = line.find(kEntry);
    if (at == std::string::npos) return;
    const size_t name_end = line.find("] = [", at);
    const std::string name = line.substr(at + kEntry.size(), name_end - at - kEntry.size());
    table[name] = std::atoi(line.c_str() + name_end + 5);
  }
  std::atomic<bool> listening{false};
  std::map<std::string, int> table;
};

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The file's rules read plainly: lines end at "\n" or "\r\n" and count their first 2047
// characters; "key = value" splits at the first "="; blanks are spaces and tabs; an empty key,
// a key starting with "#" or an empty value is skipped; the value reads as strtol does and must
// fit an int and not be negative; a key names its property up to a NUL, as a C string does.
std::map<std::string, int> reference(const std::string& content) {
  std::map<std::string, int> table = g_defaults;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2047) line.resize(2047);
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string text = trim(line.substr(eq + 1));
    if (key.empty() || key[0] == '#' || text.empty()) continue;
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < 0 || value > INT_MAX) continue;
    const auto entry = table.find(key.c_str());
    if (entry != table.end()) entry->second = static_cast<int>(value);
  }
  return table;
}

void Init() {
  kvr_fuzz::QuietLogs();
  char folder[] = "/tmp/kvr_config_fuzz.XXXXXX";
  if (mkdtemp(folder) == nullptr) kvr_fuzz::Fail("mkdtemp", __FILE__, __LINE__);
  setenv("ZARQ_VANTREL_ENV_CONFIG_FOLDER", folder, 1);
  g_file = std::string(folder) + "/" + gw::kConfigFileName;

  static DumpSink sink;
  gw::regist_log_handle(&sink);
  gw::reset_int_property_table();
  sink.listening = true;
  gw::dump_int_property_table();
  KVR_FUZZ_CHECK(gw::wait_log_sink_caught_up(std::chrono::seconds(10)));
  sink.listening = false;
  g_defaults = sink.table;
  KVR_FUZZ_CHECK(g_defaults.size() == 28);
}

void Run(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream file(g_file, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  gw::reset_int_property_table();
  gw::read_config_file();
  for (const auto& [name, value] : reference(content)) {
    KVR_FUZZ_CHECK(gw::get_int_property_value(name.c_str()) == value);
  }
}

void Seeds(kvr_fuzz::SeedSink& sink) {
  sink.Add("every_rule",
           " \tconnect_wait_time \t= \t7\t \n"
           "recv_n_timeout=4\r\n"
           "#heartbeat_sleep_time=9\n"
           "send_wait_timeout=abc\n"
           "thread_sleep_time=1500us\n"
           "login_try_count=-1\n"
           "decompress_thread_cpu_id=-3\n"
           "subscribe_try_count=99999999999\n"
           "traffic_check_gap=2147483647\n"
           "foo=3\n"
           "node_auto=\n"
           "=5\n"
           "global_trace 0\n"
           "login_try_count=2\n"
           "login_try_count=3");
  sink.Add("overlong_line", "connect_wait_time=" + std::string(5000, '1') + "\nrecv_n_timeout=9\n");
  // A line of 2047 characters before its "\r\n": the line end is not part of the line.
  sink.Add("crlf_at_the_line_limit",
           "connect_wait_time" + std::string(2046 - 18, ' ') + "=\r\nrecv_n_timeout=9\r\n");
}

}  // namespace

KVR_FUZZ_TARGET(config_file, Init, Run, Seeds)
