// The data servers a session takes from a discovery reply, for any server list, preset
// discovery servers and node_auto: with node_auto on, every server in reply order; off, for
// each preset ip in turn the servers whose ip equals it in reply order, or every server when
// none does.
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "session/data_server_filter.h"

namespace {

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

using Server = std::pair<std::string, int>;

const char* const kPresetIps[] = {"127.0.0.1", "10.0.0.2", "192.168.1.3"};

void Init() { kvr_fuzz::QuietLogs(); }

// [flags: bit 0 node_auto, bits 1-2 preset count][ServiceDiscoveryResponse]
void Run(const uint8_t* data, size_t size) {
  kvr_fuzz::InputReader in(data, size);
  const uint8_t flags = in.Byte();
  const bool node_auto = (flags & 1) != 0;
  const std::vector<std::string> presets(kPresetIps, kPresetIps + ((flags >> 1) & 3));
  model::ServiceDiscoveryResponse response;
  if (!response.ParseFromString(in.Rest())) return;

  std::vector<Server> chosen;
  for (const auto& server : gw::select_data_servers(response.servers(), presets, node_auto)) {
    chosen.emplace_back(server.ip, server.port);
  }
  std::vector<Server> all;
  for (const auto& server : response.servers()) all.emplace_back(server.ip(), server.port());
  std::vector<Server> matching;
  for (const std::string& preset : presets) {
    for (const Server& server : all) {
      if (server.first == preset) matching.push_back(server);
    }
  }
  KVR_FUZZ_CHECK(chosen == (node_auto || matching.empty() ? all : matching));
}

std::string response_of(const std::vector<Server>& servers) {
  model::ServiceDiscoveryResponse response;
  response.set_issuccess(true);
  for (const auto& [ip, port] : servers) {
    model::ServerInfo* server = response.add_servers();
    server->set_ip(ip);
    server->set_port(port);
  }
  return response.SerializeAsString();
}

void Seeds(kvr_fuzz::SeedSink& sink) {
  const std::string list = response_of(
      {{"10.0.0.2", 9100}, {"127.0.0.1", 9200}, {"10.0.0.2", 9300}, {"10.9.9.9", 9400}});
  const char kNodeAuto = 1, kOnePreset = 1 << 1, kTwoPresets = 2 << 1;
  sink.Add("node_auto", kNodeAuto + list);
  sink.Add("two_presets_match", kTwoPresets + list);
  sink.Add("no_presets", std::string(1, '\0') + list);
  sink.Add("preset_matches_none", kOnePreset + response_of({{"10.9.9.9", 9400}}));
}

}  // namespace

KVR_FUZZ_TARGET(server_filter, Init, Run, Seeds)
