// kvr_test_gateway: discovery and data servers on 127.0.0.1 for tests and examples.
//
//   kvr_test_gateway [--cert FILE --key FILE] [--script FILE] --server NAME[@PORT]:KIND[:SCRIPT]
//   kvr_test_gateway --help
//
// KIND is plain, tls (needs --cert and --key) or refuse; @PORT binds that port (a server
// restarted where it was) instead of one the system chooses. A SCRIPT is a comma-separated
// list of steps run on each accepted connection; several scripts separated by ';' serve the
// first, second, ... connection, the last one serving all later ones. Steps: echo,
// echo-frames, silent, close, sleep=MS, hold=MS (a sleep that reports and ends at the peer's
// close), read=N, send-bytes=N, send-hex=HEX, send-length=N,
// trickle=N/GAP_MS (N bytes one at a time);
// for sessions: read-login, discovery-login=SERVERS/TOKEN (SERVERS '+'-separated, each NAME,
// IP@NAME or IP@PORT), discovery-fail=CODE/TEXT, discovery-no-list, login-refuse=CODE/TEXT,
// data-login[=TOKEN], deaf-to=WORD[/close] (no answer to a login whose user or secret is WORD,
// data-login's to any other), serve[=MS[/BEAT_MS]], server-heartbeat; for market data:
// market=OPTIONS (subscribe, playback and query answers, pushes at a rate, single or in LZ4
// streams; see market_options.h), e.g. "data-login,market=push:100000/rate:50000/stream:100/
// size:350/stamp/push-at:login/beat:500". A script file holds one option per line ("--server
// d1:plain:echo"); '#' starts a comment line.
//
// The discovery-login step checks a password as a discovery server does: it decrypts it with
// the key in KVR_TEST_GATEWAY_ENCODE_KEY and compares it with KVR_TEST_GATEWAY_PASSWORD
// (environment variables, see credentials.h); a token login is taken as it is.
//
// Standard output carries one event per line: "port NAME N" for every server, then "ready",
// then what happens ("accept NAME IP PORT", "read NAME PORT N HASH", "frame NAME PORT TYPE LEN",
// "request NAME PORT type=T class=C ...", "login NAME PORT type=T user=U cred=C secret=S ...",
// "subscribe NAME PORT n=N action=A interaction=I frame=HEX", "playback NAME PORT ... frame=HEX",
// "query NAME PORT type=T interaction=I frame=HEX", "pushed NAME PORT N",
// "eof NAME PORT", "closed NAME PORT", ...). The gateway ends when its standard input closes.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "events.h"
#include "kvr_gateway/log.h"
#include "server.h"
#include "server_ports.h"

namespace {

using kvr_test_gateway::emit_event;
using kvr_test_gateway::register_server_port;
using kvr_test_gateway::Server;
using kvr_test_gateway::ServerSpec;

// The library's log lines go to standard error, keeping standard output for events.
class StderrLog : public com::zarq::kvr::gateway::LogInterface {
 public:
  void log(const std::string& line) override { std::fputs(line.c_str(), stderr); }
};

constexpr const char* kUsage =
    "usage: kvr_test_gateway [--cert FILE --key FILE] [--script FILE] "
    "--server NAME[@PORT]:KIND[:SCRIPT] ...\n"
    "Discovery and data servers on 127.0.0.1 for the tests and the examples. KIND is plain, tls\n"
    "(needs --cert and --key) or refuse; a SCRIPT lists the steps each accepted connection runs\n"
    "(e.g. \"discovery-login=d1/tok\" for a discovery server, \"data-login=tok,market=push:1000/\n"
    "rate:100/push-at:login/beat:500\" for a data server); test_gateway/main.cpp and\n"
    "market_options.h describe every step and option. The discovery server takes the password\n"
    "in KVR_TEST_GATEWAY_PASSWORD, encoded with the key in KVR_TEST_GATEWAY_ENCODE_KEY.\n"
    "Standard output: \"port NAME N\" for each server, \"ready\", then one line per event. The\n"
    "gateway ends when its standard input closes.\n";

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "kvr_test_gateway: %s (--help gives the usage)\n", text.c_str());
  std::exit(2);
}

// Appends the options of a script file, one option and its value per line.
void read_script(const std::string& path, std::vector<std::string>* args) {
  std::ifstream in(path);
  if (!in) fail("cannot read script " + path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    const size_t end = line.find_last_not_of(" \t\r");
    line = line.substr(start, end - start + 1);
    const size_t blank = line.find_first_of(" \t");
    args->push_back(line.substr(0, blank));
    if (blank != std::string::npos) {
      args->push_back(line.substr(line.find_first_not_of(" \t", blank)));
    }
  }
}

SSL_CTX* make_tls_context(const std::string& cert, const std::string& key) {
  if (cert.empty() || key.empty()) fail("tls servers need --cert and --key");
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    fail(std::string("cannot load certificate or key: ") + text);
  }
  return ctx;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  static StderrLog log_sink;
  com::zarq::kvr::gateway::close_cout_log();
  com::zarq::kvr::gateway::regist_log_handle(&log_sink);

  std::vector<std::string> args(argv + 1, argv + argc);
  std::string cert;
  std::string key;
  std::vector<ServerSpec> specs;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= args.size()) fail("option " + option + " needs a value");
    const std::string value = args[++i];
    if (option == "--cert") {
      cert = value;
    } else if (option == "--key") {
      key = value;
    } else if (option == "--script") {
      read_script(value, &args);
    } else if (option == "--server") {
      ServerSpec spec;
      std::string error;
      if (!kvr_test_gateway::parse_server_spec(value, &spec, &error)) fail(error);
      specs.push_back(std::move(spec));
    } else {
      fail("unknown option " + option);
    }
  }
  if (specs.empty()) fail("no --server given");

  SSL_CTX* tls = nullptr;
  for (const auto& spec : specs) {
    if (spec.kind == ServerSpec::kTls && tls == nullptr) tls = make_tls_context(cert, key);
  }

  std::vector<std::unique_ptr<Server>> servers;
  for (auto& spec : specs) {
    std::string error;
    auto server = Server::Open(std::move(spec), tls, &error);
    if (server == nullptr) fail(error);
    servers.push_back(std::move(server));
  }
  for (const auto& server : servers) {
    register_server_port(server->name(), server->port());
    emit_event("port " + server->name() + " " + std::to_string(server->port()));
  }
  for (const auto& server : servers) server->Start();
  emit_event("ready");

  char buf[256];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  // Connection threads may still be running: leave without running destructors under them.
  std::fflush(stderr);
  _exit(0);
}
