// A C++ host on the public headers that calls exit(0) from its main thread while its other
// threads log in, subscribe and close, run as a child process by tests/client/exit_test.cpp.
//
//   kvr_exit_host PORT THREADS DELAY_MS
//       THREADS threads loop, each with a client of its own (made afresh every few rounds):
//       log in to the data server on 127.0.0.1:PORT, subscribe to everything, close. DELAY_MS
//       after the first login succeeded, the main thread calls exit(0).
//
// Exit status: 0 from exit(0); 2 for bad arguments, 3 when no login succeeded within 20 s.
// Anything else (a signal above all) is a fault of the library's.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "MessageBody.pb.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

namespace {

// Takes every record, as a host's handler does, and keeps nothing.
class CountingHandle : public gw::MessageHandle {
 public:
  void OnMarketData(const model::MarketData&) override { records.fetch_add(1); }
  std::atomic<long> records{0};
};

std::atomic<int> g_logins{0};

// Never returns: the process ends under it.
void login_subscribe_close(int port, CountingHandle& handle) {
  for (int round = 0;; ++round) {
    // A client the host made; its end (the destructor) meets the exit as well now and then.
    auto client = std::make_unique<gw::KvrGatewayClient>();
    client->RegistHandle(&handle);
    client->AddServerInfo("127.0.0.1", port);
    for (int i = 0; i < 3; ++i) {
      if (client->Login("user", "secret") == 0) g_logins.fetch_add(1);
      model::SubscribeAll all;
      client->SubscribeAll(model::ADD, &all);
      if ((round + i) % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      client->Close();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int port = std::atoi(argv[1]);
  const int threads = std::atoi(argv[2]);
  const int delay_ms = std::atoi(argv[3]);
  if (port <= 0 || threads <= 0 || delay_ms < 0) return 2;
  gw::init_env();
  gw::close_cout_log();
  gw::set_int_property_value("connect_wait_time", 2);
  gw::set_int_property_value("recv_wait_timeout", 2);
  gw::set_int_property_value("login_try_count", 1);
  gw::set_int_property_value("subscribe_try_count", 1);
  gw::set_int_property_value("subscribe_response_message_wait_time", 1);
  gw::set_int_property_value("thread_pool_init_size", 2);
  gw::set_int_property_value("thread_sleep_time", 1000);
  // The key the test gateway expects, for the password login.
  gw::set_encode_key("0123456789abcdef");
  // Made for the process: the threads use it until the process is gone.
  auto* handle = new CountingHandle();
  for (int i = 0; i < threads; ++i) {
    std::thread([port, handle] { login_subscribe_close(port, *handle); }).detach();
  }
  for (int waited = 0; g_logins.load() == 0; ++waited) {
    if (waited == 2000) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  std::exit(0);
}
