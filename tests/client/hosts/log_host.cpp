// A C++ host on the public headers whose process ends while the library has lines to hand on,
// run as a child process by tests/client/log_sink_test.cpp. Its exit status: 0 when it ended as
// asked, 2 for bad arguments, 3 when a login that should still be waiting returned.
//
//   kvr_log_host login-then-end PORT abort|exit
//       file log on, logs in to the data server on 127.0.0.1:PORT (one that never answers, with
//       recv_wait_timeout 5 s) and, 2 s into the login, calls abort() or exit(0)
//   kvr_log_host exit-with-sink FILE slow|stuck
//       registers a sink that appends each line to FILE, after 50 ms (slow) or, after the first
//       line, never again (stuck); writes 20 lines "host line N" and calls exit(0)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"

namespace gw = com::zarq::kvr::gateway;

namespace {

class FileSink : public gw::LogInterface {
 public:
  FileSink(const char* path, bool stuck) : out_(path, std::ios::app), stuck_(stuck) {}
  void log(const std::string& line) override {
    if (!stuck_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out_ << line << std::flush;
    // Nothing here that the exit destroys may be waited on: the sink is still inside then.
    while (stuck_) std::this_thread::sleep_for(std::chrono::hours(1));
  }

 private:
  std::ofstream out_;
  const bool stuck_;
};

int login_then_end(int port, bool abort_it) {
  gw::init_env();
  gw::close_cout_log();
  gw::open_file_log();
  gw::set_int_property_value("connect_wait_time", 2);
  gw::set_int_property_value("recv_wait_timeout", 5);
  gw::set_int_property_value("login_try_count", 1);
  gw::set_int_property_value("thread_sleep_time", 1000);
  gw::ZarqClientInterface* client = gw::ZarqClientFactory::Instance()->CreateClient(false, nullptr);
  if (client == nullptr || client->AddServerInfo("127.0.0.1", port) != 0) return 2;
  std::thread([abort_it] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (abort_it) std::abort();
    std::exit(0);
  }).detach();
  client->Login("user", "secret");
  return 3;
}

int exit_with_sink(const char* path, bool stuck) {
  // Made for the process: the exit stops waiting for a stuck sink, which stays inside `log`.
  auto* sink = new FileSink(path, stuck);
  gw::close_cout_log();
  gw::regist_log_handle(sink);
  for (int i = 0; i < 20; ++i) gw::debug_print("host line %d", i);
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  const std::string how = argv[3];
  if (mode == "login-then-end" && (how == "abort" || how == "exit")) {
    return login_then_end(std::atoi(argv[2]), how == "abort");
  }
  if (mode == "exit-with-sink" && (how == "slow" || how == "stuck")) {
    return exit_with_sink(argv[2], how == "stuck");
  }
  return 2;
}
