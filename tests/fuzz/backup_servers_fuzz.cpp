// Backup discovery servers given by the host as "ip:port" texts, one entry per line here: the
// parsed list holds exactly the entries a plain reading keeps (a ':' present and a port text
// that starts with a number fitting an int, as strtol reads it), in order, split at the first
// ':'.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/backup_servers.h"
#include "fuzz/fuzz_target.h"

namespace {

namespace gw = com::zarq::kvr::gateway;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

void Init() { kvr_fuzz::QuietLogs(); }

void Run(const uint8_t* data, size_t size) {
  const std::vector<std::string> entries =
      split_lines(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> ips;
  std::vector<int> ports;
  gw::parse_backup_servers(entries, &ips, &ports);

  std::vector<std::string> expected_ips;
  std::vector<int> expected_ports;
  for (const std::string& entry : entries) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) continue;
    const std::string port_text = entry.substr(colon + 1);
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(port_text.c_str(), &end, 10);
    if (end == port_text.c_str() || errno == ERANGE || port < INT_MIN || port > INT_MAX) continue;
    expected_ips.push_back(entry.substr(0, colon));
    expected_ports.push_back(static_cast<int>(port));
  }
  KVR_FUZZ_CHECK(ips == expected_ips);
  KVR_FUZZ_CHECK(ports == expected_ports);
}

void Seeds(kvr_fuzz::SeedSink& sink) {
  sink.Add("every_form",
           "10.0.0.1:9000\n"
           "no-colon\n"
           "10.0.0.2:abc\n"
           "10.0.0.3:8000xyz\n"
           "10.0.0.4: \t+42\n"
           "10.0.0.5:-1\n"
           "10.0.0.6:99999999999\n"
           "[::1]:9001\n"
           ":9002\n"
           "10.0.0.7:");
}

}  // namespace

KVR_FUZZ_TARGET(backup_servers, Init, Run, Seeds)
