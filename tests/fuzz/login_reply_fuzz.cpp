// The login reply as the session reads it: the first frame after a login request, decoded and
// parsed for a data login or a discovery login, with preset discovery servers and node_auto as
// the input's first byte says. The result is one of the parser's four codes; a failure reaches
// the handler exactly once, with the server's own code and text where it gave them; a data
// login's success is reported once; the reply's trace id is kept exactly when the server
// accepted the login.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/support/seed_builders.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/net_wrapper.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"

namespace {

namespace gw = com::zarq::kvr::gateway;
namespace model = kvr_fuzz::model;
using kvr_fuzz::VantrelMessage;

// The first entry is passed as the primary discovery server on port 9000 and the next `presets -
// 1` entries as backups on port 9001; the preset count is at most 3, so the slice never runs past
// the array (count 3 passes two backups, count 1 passes none).
const char* const kPresetIps[] = {"127.0.0.1", "10.0.0.2", "192.168.1.3"};

// Records every handler callback so Run can check how many successes and which failures the parser
// reported; Run resets it by assignment before each parse.
class RecordingHandle : public gw::MessageHandle {
 public:
  void OnLoginSuccess() override { ++successes; }
  void OnLoginFailed(int code, const std::string& text) override {
    // Failures are kept in arrival order, so comparing with a one-element vector checks both that
    // exactly one failure came and its code and text.
    failures.emplace_back(code, text);
  }
  int successes = 0;
  std::vector<std::pair<int, std::string>> failures;
};

// One session serves every input; Run clears it before each parse so nothing from an earlier input
// reaches the next.
gw::NetWrapper* g_session = nullptr;
RecordingHandle* g_handle = nullptr;

// Reads the trace id the session would stamp on an outgoing header; an empty id means the session
// kept none.
std::string session_trace_id() {
  std::unique_ptr<gw::NetWrapper::MessageHeader> header(g_session->CreateMessageHeader(1001));
  return header->traceid();
}

void Init() {
  kvr_fuzz::QuietLogs();
  // Never destroyed: it owns no thread while only its parser is used.
  g_session = new gw::NetWrapper(false);
  g_handle = new RecordingHandle();
  // The handle must be in place before any parse, or failures would reach no recorder.
  g_session->SetHandle(g_handle);
}

// [flags: bit 0 discovery, bit 1 node_auto, bits 2-3 preset count][frame]
void Run(const uint8_t* data, size_t size) {
  kvr_fuzz::InputReader in(data, size);
  // Example: flags 0x0B is binary 1011, so discovery and node_auto are on and the preset count is
  // (11 >> 2) & 3 = 2.
  const uint8_t flags = in.Byte();
  const bool discovery = (flags & 1) != 0;
  const size_t presets = (flags >> 2) & 3;
  const std::string frame = in.Rest();

  VantrelMessage reply(true);
  // Frames that do not decode never reach the parser, so every check below concerns a decoded
  // reply.
  if (reply.Decode(frame.data(), static_cast<int>(frame.size())) != gw::KVR_SUCCESS) return;

  // Clearing comes before the presets are set, so it cannot wipe them.
  g_session->Clear();
  if (presets > 0) {
    g_session->setBackupDiscoveryService(
        kPresetIps[0], 9000, std::vector<std::string>(kPresetIps + 1, kPresetIps + presets),
        std::vector<int>(presets - 1, 9001));
  }
  // node_auto is a global switch, so it is set either way on every input; otherwise an earlier
  // input's setting would carry over.
  if ((flags & 2) != 0) {
    gw::open_node_auto();
  } else {
    gw::close_node_auto();
  }
  *g_handle = RecordingHandle();
  std::string unused;
  const int result = g_session->ParseKvrMsgForLogin(&reply, discovery, unused);

  using Failure = std::pair<int, std::string>;
  const model::MessageBody* body = reply.body();
  // A reply of another type, or a login type without a login response, counts as not a login
  // reply.
  const bool is_login_reply =
      body != nullptr && body->type() == model::LOGIN_RESPONSE && body->has_loginresponse();
  // Both a reply that is not a login reply and an accepted discovery reply without a discovery
  // part must report this failure, with the library's own text for its code.
  const Failure invalid{gw::ERR_INVALID_LOGIN_RESPONSE,
                        gw::get_error_code_value(gw::ERR_INVALID_LOGIN_RESPONSE)};
  if (!is_login_reply) {
    KVR_FUZZ_CHECK(result == gw::ERR_INVALID_LOGIN_RESPONSE);
    KVR_FUZZ_CHECK(g_handle->failures == std::vector<Failure>{invalid});
    KVR_FUZZ_CHECK(g_handle->successes == 0 && session_trace_id().empty());
    return;
  }
  const model::LoginResponse& response = body->loginresponse();
  // The server's text arrives as UTF-8 and must reach the handler converted to GB2312.
  const Failure server_said{response.errorcontext().errorcode(),
                            gw::utf8_to_gb2312(response.errorcontext().message())};
  if (!response.issuccess()) {
    KVR_FUZZ_CHECK(result == gw::ERR_LOGIN_REFUSED);
    KVR_FUZZ_CHECK(g_handle->failures == std::vector<Failure>{server_said});
    KVR_FUZZ_CHECK(g_handle->successes == 0 && session_trace_id().empty());
    return;
  }
  // Once the server accepted, the session's trace id equals the reply header's, for data and
  // discovery logins alike.
  KVR_FUZZ_CHECK(session_trace_id() == reply.header()->traceid());
  if (!discovery) {
    // A data login's success is reported once its session runs, not by the parser.
    KVR_FUZZ_CHECK(result == gw::KVR_SUCCESS);
    KVR_FUZZ_CHECK(g_handle->successes == 0 && g_handle->failures.empty());
    return;
  }
  // A discovery login never reports success through the handler, whatever its discovery part
  // holds.
  KVR_FUZZ_CHECK(g_handle->successes == 0);
  // An accepted login that lacks its discovery part is an invalid reply, not a refusal, so the
  // library's code and text are reported instead of the server's.
  if (!response.has_servicediscoveryresponse()) {
    KVR_FUZZ_CHECK(result == gw::ERR_INVALID_LOGIN_RESPONSE);
    KVR_FUZZ_CHECK(g_handle->failures == std::vector<Failure>{invalid});
  } else if (!response.servicediscoveryresponse().issuccess()) {
    KVR_FUZZ_CHECK(result == gw::ERR_DISCOVERY_FAILED);
    KVR_FUZZ_CHECK(g_handle->failures == std::vector<Failure>{server_said});
  } else {
    KVR_FUZZ_CHECK(result == gw::KVR_SUCCESS && g_handle->failures.empty());
  }
}

// An input is the flags byte followed by the framed server message carrying `body`.
std::string input(uint8_t flags, model::MessageBody* body) {
  auto message = kvr_fuzz::ServerMessage(1001, body);
  return std::string(1, static_cast<char>(flags)) + kvr_fuzz::Frame(*message);
}

// Common start for the seeds: a login-response body with only the success flag set; each seed adds
// the rest.
model::MessageBody* login_response(bool success) {
  auto* body = new model::MessageBody();
  body->set_type(model::LOGIN_RESPONSE);
  body->set_interactionid(1700000000100);
  body->mutable_loginresponse()->set_issuccess(success);
  return body;
}

void Seeds(kvr_fuzz::SeedSink& sink) {
  // kTwoPresets is 2 << 2 = 8, placing a count of 2 in bits 2-3.
  constexpr uint8_t kDiscovery = 1, kNodeAuto = 2, kTwoPresets = 2 << 2;
  {
    model::MessageBody* body = login_response(true);
    model::AccountInfo* account = body->mutable_loginresponse()->mutable_accountinfo();
    account->set_username("u1");
    account->set_stopdate("2030-01-01");
    sink.Add("data_accepted", input(0, body));
  }
  {
    model::MessageBody* body = login_response(false);
    model::VantrelErrorContext* error = body->mutable_loginresponse()->mutable_errorcontext();
    error->set_errorcode(1001);
    error->set_message("\xE5\xAF\x86\xE7\xA0\x81\xE9\x94\x99\xE8\xAF\xAF");  // "wrong password"
    sink.Add("data_refused", input(0, body));
  }
  {
    auto* body = new model::MessageBody();
    body->set_type(model::HEARTBEAT_RESPONSE);
    sink.Add("not_a_login_reply", input(0, body));
  }
  {
    model::MessageBody* body = login_response(true);
    model::LoginResponse* response = body->mutable_loginresponse();
    response->set_token("token-1");
    model::ServiceDiscoveryResponse* discovered = response->mutable_servicediscoveryresponse();
    discovered->set_issuccess(true);
    // The list holds a repeated address, one of the preset addresses, an empty address and a zero
    // port.
    const std::pair<const char*, int> servers[] = {
        {"10.0.0.2", 9100}, {"127.0.0.1", 9200}, {"10.0.0.2", 9300}, {"", 9400}, {"10.9.9.9", 0}};
    for (const auto& [ip, port] : servers) {
      model::ServerInfo* server = discovered->add_servers();
      server->set_ip(ip);
      server->set_port(port);
    }
    // This seed gets a copy, so the same body can be used again for the node_auto seed.
    sink.Add("discovery_servers_presets",
             input(kDiscovery | kTwoPresets, new model::MessageBody(*body)));
    sink.Add("discovery_servers_node_auto", input(kDiscovery | kNodeAuto, body));
  }
  {
    model::MessageBody* body = login_response(true);
    model::ServiceDiscoveryResponse* discovered =
        body->mutable_loginresponse()->mutable_servicediscoveryresponse();
    discovered->set_issuccess(false);
    // A refused discovery must reach the handler with the server's code, here 3001.
    body->mutable_loginresponse()->mutable_errorcontext()->set_errorcode(3001);
    sink.Add("discovery_refused", input(kDiscovery, body));
  }
  sink.Add("discovery_without_servers", input(kDiscovery, login_response(true)));
}

}  // namespace

KVR_FUZZ_TARGET(login_reply, Init, Run, Seeds)
