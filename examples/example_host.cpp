// A small C++ host: logs in through a discovery server (TLS), subscribes to the snapshots of
// the Shanghai and Shenzhen stocks, prints the first few records and a running count every
// second, then logs out. A failed login shows its code and text; the library's warnings and
// errors go to standard error.
//
//   kvr_example_host --discovery IP:PORT --ca-folder DIR [--user U] [--seconds N] [--show N]
//
// The password comes from the environment variable KVR_EXAMPLE_PASSWORD, never from the command
// line (where other users of the machine could read it). It is sent encoded with the library's
// encode key, which init_env takes from ZARQ_VANTREL_ENCODE_KEY (a host may call
// set_encode_key instead).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "ESecurityIDSource.pb.h"
#include "ESecurityType.pb.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;
namespace common = com::zarq::kvr::model;

namespace {

struct Options {
  std::string ip = "127.0.0.1";
  int port = 0;
  std::string ca_folder;
  std::string user = "demo";
  std::string password;
  int seconds = 5;
  int show = 5;
};

constexpr const char* kUsage =
    "usage: KVR_EXAMPLE_PASSWORD=... ZARQ_VANTREL_ENCODE_KEY=... kvr_example_host\n"
    "         --discovery IP:PORT --ca-folder DIR [--user U] [--seconds N] [--show N]\n"
    "  --discovery IP:PORT  the discovery server (TLS)\n"
    "  --ca-folder DIR      folder of the CA certificates that the server's certificate is\n"
    "                       checked against\n"
    "  --user U             user name (default demo)\n"
    "  --seconds N          how long to receive (default 5)\n"
    "  --show N             records to print in full (default 5)\n";

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr, "%s\n%s", problem, kUsage);
  std::exit(2);
}

int to_int(const char* text, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 1000000) usage(what);
  return static_cast<int>(value);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    static const char* const kOptions[] = {"--discovery", "--ca-folder", "--user", "--seconds",
                                           "--show"};
    if (std::find(std::begin(kOptions), std::end(kOptions), arg) == std::end(kOptions)) {
      usage(("unknown option " + arg).c_str());
    }
    if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
    const char* value = argv[++i];
    if (arg == "--discovery") {
      const char* colon = std::strrchr(value, ':');
      if (colon == nullptr) usage("--discovery wants IP:PORT");
      o.ip.assign(value, colon);
      o.port = to_int(colon + 1, "bad discovery port");
    } else if (arg == "--ca-folder") {
      o.ca_folder = value;
    } else if (arg == "--user") {
      o.user = value;
    } else if (arg == "--seconds") {
      o.seconds = to_int(value, "bad --seconds");
    } else {
      o.show = to_int(value, "bad --show");
    }
  }
  if (o.port <= 0) usage("--discovery is required");
  const char* password = std::getenv("KVR_EXAMPLE_PASSWORD");
  if (password == nullptr || *password == '\0') usage("KVR_EXAMPLE_PASSWORD is not set");
  o.password = password;
  return o;
}

// Counts every record; prints the first few. Runs on the worker threads, several at once.
class PrintingHandle : public gw::MessageHandle {
 public:
  explicit PrintingHandle(int show) : show_(show) {}

  void OnMarketData(const model::MarketData& data) override {
    const long n = ++records_;
    if (n > show_) return;
    if (data.has_mdstock()) {
      const auto& s = data.mdstock();
      std::printf("record %ld: %s last=%lld volume=%lld time=%d\n", n, s.zarqsecurityid().c_str(),
                  static_cast<long long>(s.lastpx()),
                  static_cast<long long>(s.totalvolumetrade()), s.mdtime());
    } else {
      std::printf("record %ld: market data type %d\n", n, static_cast<int>(data.marketdatatype()));
    }
    std::fflush(stdout);
  }
  void OnLoginSuccess() override { std::printf("login succeeded\n"); }
  // The text is the server's own for a refusal, else the library's; both arrive as GB2312.
  void OnLoginFailed(int code, const std::string& text) override {
    std::printf("login failed: %d %s\n", code, gw::gb2312_to_utf8(text).c_str());
  }
  void OnReconnect() override { std::printf("reconnected\n"); }
  void OnNoConnections() override { std::printf("no connections left\n"); }

  long records() const { return records_.load(); }

 private:
  const int show_;
  std::atomic<long> records_{0};
};

// The library's warnings and errors on standard error, in UTF-8; its debug lines are left out.
class ProblemLog : public gw::LogInterface {
 public:
  void log(const std::string& line) override {
    const bool problem = line.find(" WARNING: ") != std::string::npos ||
                         line.find(" ERROR: ") != std::string::npos;
    if (problem) std::fputs(gw::gb2312_to_utf8(line).c_str(), stderr);
  }
};

// Snapshots (MD_TICK) of the stocks of the Shanghai and Shenzhen exchanges.
model::SubscribeBySourceType stock_snapshots() {
  model::SubscribeBySourceType stocks;
  for (common::ESecurityIDSource exchange : {common::XSHG, common::XSHE}) {
    model::SubscribeBySourceTypeDetail* detail = stocks.add_subscribebysourcetypedetail();
    detail->mutable_securitysourcetypes()->set_securityidsource(exchange);
    detail->mutable_securitysourcetypes()->set_securitytype(common::StockType);
    detail->add_marketdatatypes(model::MD_TICK);
  }
  return stocks;
}

void print_failure(const char* what, int code) {
  std::fprintf(stderr, "%s: %d %s\n", what, code,
               gw::gb2312_to_utf8(gw::get_error_code_value(code)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);

  static ProblemLog problems;
  gw::close_cout_log();  // the console is for the example's own lines
  gw::regist_log_handle(&problems);
  gw::init_env();
  // Idle pipeline threads sleep 1 ms between looks at their queues; at the default (100 us,
  // which only yields) an idle client keeps several cores busy.
  gw::set_int_property_value("thread_sleep_time", 1000);

  PrintingHandle handle(options.show);
  gw::ClientInterface* client =
      gw::ClientFactory::Instance()->CreateClient(true, options.ca_folder.c_str());
  if (client == nullptr) {
    std::fprintf(stderr, "no client: the CA folder %s could not be loaded\n",
                 options.ca_folder.c_str());
    return 1;
  }
  client->RegistHandle(&handle);

  int rc = client->LoginByServiceDiscovery(options.ip, options.port, options.user,
                                           options.password, false);
  if (rc != 0) {
    print_failure("login", rc);
    gw::ClientFactory::Uninstance();
    gw::fini_env();
    return 1;
  }

  model::SubscribeBySourceType stocks = stock_snapshots();
  rc = client->SubscribeBySourceType(model::COVERAGE, &stocks);
  if (rc == 0) {
    std::printf("subscribed to the snapshots of Shanghai and Shenzhen stocks\n");
  } else {
    print_failure("subscribe", rc);
  }

  long last = 0;
  for (int second = 1; rc == 0 && second <= options.seconds; ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long now = handle.records();
    std::printf("second %d: %ld records (%ld/s)\n", second, now, now - last);
    std::fflush(stdout);
    last = now;
  }

  client->Close();
  gw::ClientFactory::Uninstance();
  gw::fini_env();
  std::printf("done: %ld records\n", handle.records());
  return rc == 0 && handle.records() > 0 ? 0 : 1;
}
