// The whole client over loopback: the test gateway pushes stock snapshots of about 350 bytes
// to a logged-in client whose handler only counts them. Throughput with the gateway pushing as
// fast as the connection takes them, single records or LZ4 streams of 100; latency from the
// gateway's send stamp to the callback at fixed rates; CPU time of the whole client process
// per 1,000 records; the process's peak memory.
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_counters.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "support/test_gateway.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

namespace {

int64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

using bench_counters::peak_rss_mb;
using bench_counters::process_cpu_seconds;

// Counts records; with `latencies` set, also keeps the send-to-callback delay of each.
class CountingHandle : public gw::MessageHandle {
 public:
  explicit CountingHandle(std::vector<int64_t>* latencies = nullptr) : latencies_(latencies) {}
  void OnMarketData(const model::MarketData& data) override {
    const long n = count_.fetch_add(1, std::memory_order_relaxed);
    if (latencies_ != nullptr && n < static_cast<long>(latencies_->size())) {
      (*latencies_)[n] = now_ns() - data.mdstock().datatimestamp();
    }
  }
  void OnLoginSuccess() override {}
  void OnLoginFailed(int, const std::string&) override {}
  long count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::vector<int64_t>* latencies_;
  std::atomic<long> count_{0};
};

void quiet_settings() {
  static bool once = [] {
    gw::close_cout_log();
    gw::init_env();
    gw::set_encode_key("0123456789abcdef");
    return true;
  }();
  (void)once;
}

// Runs one gateway session that pushes `records` with `market` options and waits for all of
// them; returns the seconds from the login's return to the last callback (0 on failure) and
// adds the process's CPU seconds over that time to `cpu_seconds`.
double run_session(const std::string& market, long records, int workers, CountingHandle& handle,
                   benchmark::State& state, double& cpu_seconds) {
  kvr_test::TestGateway gateway(
      {"--server", "d1:plain:data-login,market=push:" + std::to_string(records) +
                       "/size:350/push-at:login/beat:1000" + market});
  if (!gateway.ready()) {
    state.SkipWithError("the test gateway did not start");
    return 0;
  }
  gw::KvrGatewayClient client(false);
  client.set_handle_pool_thread_count(static_cast<short>(workers));
  client.RegistHandle(&handle);
  client.AddServerInfo("127.0.0.1", gateway.port("d1"));
  if (client.Login("bench", "secret") != 0) {
    state.SkipWithError("login failed");
    return 0;
  }
  const double cpu_start = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(120);
  while (handle.count() < records && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto end = std::chrono::steady_clock::now();
  cpu_seconds += process_cpu_seconds() - cpu_start;
  client.Close();
  if (handle.count() < records) {
    state.SkipWithError("not every record arrived in time");
    return 0;
  }
  return std::chrono::duration<double>(end - start).count();
}

// Arguments: records per stream (0: single pushes), worker threads.
void BM_EndToEndThroughput(benchmark::State& state) {
  quiet_settings();
  const long stream = state.range(0);
  const int workers = static_cast<int>(state.range(1));
  const long records = 200000;
  const std::string market = stream > 0 ? "/stream:" + std::to_string(stream) : "";
  double seconds_in_all = 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    CountingHandle handle;
    const double seconds = run_session(market, records, workers, handle, state, cpu_seconds);
    if (seconds <= 0) return;
    state.SetIterationTime(seconds);
    seconds_in_all += seconds;
  }
  const double all_records = static_cast<double>(records * state.iterations());
  state.counters["records_per_s"] = all_records / seconds_in_all;
  state.counters["cpu_ms_per_1k"] = cpu_seconds * 1e6 / all_records;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_EndToEndThroughput)
    ->ArgNames({"stream", "workers"})
    ->Args({0, 1})
    ->Args({0, 4})
    ->Args({100, 1})
    ->Args({100, 4})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Argument: records a second pushed by the gateway, single records, one worker.
void BM_EndToEndLatency(benchmark::State& state) {
  quiet_settings();
  const long rate = state.range(0);
  const long records = rate * 5;
  double cpu_seconds = 0;
  for (auto _ : state) {
    std::vector<int64_t> latencies(static_cast<size_t>(records));
    CountingHandle handle(&latencies);
    const double seconds = run_session("/stamp/rate:" + std::to_string(rate), records, 1, handle,
                                       state, cpu_seconds);
    if (seconds <= 0) return;
    state.SetIterationTime(seconds);
    bench_counters::set_latency_counters(state, latencies, 1e6, "ms");
    state.counters["records_per_s"] = records / seconds;
  }
  state.counters["cpu_ms_per_1k"] =
      cpu_seconds * 1e6 / static_cast<double>(records * state.iterations());
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_EndToEndLatency)
    ->ArgName("rate")
    ->Arg(2000)
    ->Arg(10000)
    ->Arg(50000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
