// The whole client over loopback: the test gateway pushes stock snapshots of about 350 bytes,
// or small ones of about 31, to a logged-in client whose handler only counts them. Throughput
// with the gateway pushing as fast as the connection takes them, single records or LZ4 streams
// of 100, next to a bare loop that only parses the same frames on one core; latency from the
// gateway's send stamp to the callback at fixed rates; CPU time of the whole client process per
// 1,000 records; the CPU an idle client uses; the process's peak memory; the memory records
// cost while they wait behind a slow handler, and what stays once they are handled; the time a
// RegistHandle takes to return while records flow. Every run but the last takes
// thread_sleep_time as an argument: 100 (the default, idle stages yield), 1000 or 10000 (idle
// stages wait on their queue for up to 1 or 10 ms, a message ending the wait at once).
#include <lz4.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "bench_counters.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "kvr_gateway/vantrel_message.h"
#include "pipeline_frames.h"
#include "record_maker.h"
#include "support/test_gateway.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

namespace {

constexpr size_t kLargeRecord = 350;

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

// Defaults, a quiet console, and `sleep_us` as thread_sleep_time.
void settings(int sleep_us) {
  gw::close_cout_log();
  gw::init_env();
  gw::set_encode_key("0123456789abcdef");
  gw::set_int_property_value("thread_sleep_time", sleep_us);
}

// A gateway with one data server "d1" that logs the client in and then serves the `market`
// options (see the gateway's market step).
std::unique_ptr<kvr_test::TestGateway> start_gateway(const std::string& market) {
  return std::make_unique<kvr_test::TestGateway>(std::vector<std::string>{
      "--server", "d1:plain:data-login,market=push-at:login/beat:1000" + market});
}

// A client of `workers` workers logged in to the gateway's data server, or null (the run is
// then skipped).
std::unique_ptr<gw::KvrGatewayClient> log_in(const kvr_test::TestGateway& gateway, int workers,
                                             gw::MessageHandle& handle, benchmark::State& state) {
  if (!gateway.ready()) {
    state.SkipWithError("the test gateway did not start");
    return nullptr;
  }
  auto client = std::make_unique<gw::KvrGatewayClient>(false);
  client->set_handle_pool_thread_count(static_cast<short>(workers));
  client->RegistHandle(&handle);
  client->AddServerInfo("127.0.0.1", gateway.port("d1"));
  if (client->Login("bench", "secret") != 0) {
    state.SkipWithError("login failed");
    return nullptr;
  }
  return client;
}

// Runs one gateway session that pushes `records` of about `size` bytes (0: the gateway's
// smallest) with `market` options and waits for all of them; returns the seconds from the
// login's return to the last callback (0 on failure) and adds the process's CPU seconds over
// that time to `cpu_seconds`.
double run_session(const std::string& market, long records, size_t size, int workers,
                   CountingHandle& handle, benchmark::State& state, double& cpu_seconds) {
  auto gateway =
      start_gateway("/push:" + std::to_string(records) + "/size:" + std::to_string(size) + market);
  auto client = log_in(*gateway, workers, handle, state);
  if (client == nullptr) return 0;
  const double cpu_start = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(120);
  while (handle.count() < records && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto end = std::chrono::steady_clock::now();
  cpu_seconds += process_cpu_seconds() - cpu_start;
  client->Close();
  if (handle.count() < records) {
    state.SkipWithError("not every record arrived in time");
    return 0;
  }
  return std::chrono::duration<double>(end - start).count();
}

// The frames the gateway pushes: the same records, one per frame or `stream` to a compressed
// stream, under a header like the gateway's.
std::vector<std::string> gateway_frames(long stream, size_t size) {
  const kvr_test_gateway::RecordMaker maker(model::MD_TICK, size);
  model::MessageHeader header;
  header.set_apptype(201);
  header.set_messageclassification(1001);
  header.set_senderid("d1");
  header.set_traceid("d1-50000");
  std::vector<std::string> frames;
  int32_t seq = 0;
  for (int f = 0; f < (stream > 0 ? 100 : 10000); ++f) {
    model::MessageBody body;
    if (stream == 0) {
      body.set_type(model::PUSH_MARKET_DATA);
      maker.Make("600000.SH", ++seq, 0, body.mutable_pushmarketdata());
    } else {
      model::MarketDataList list;
      for (long i = 0; i < stream; ++i) maker.Make("600000.SH", ++seq, 0, list.add_marketdatas());
      body.set_type(model::PUSH_MARKET_DATA_STREAM);
      *body.mutable_pushmarketdatastream() = pipeline_bench::compress(list);
    }
    frames.push_back(pipeline_bench::encode(body, header));
  }
  return frames;
}

// The memory one record of `frame` takes once parsed on its own, as a bare parse leaves it: the
// frame's header and a body carrying the record (for a stream, its first one).
double parsed_record_bytes(const std::string& frame, bool stream) {
  gw::VantrelMessage message(true);
  if (message.Decode(frame.data(), static_cast<int>(frame.size())) != 0) return 0;
  model::MessageBody body;
  body.set_type(model::PUSH_MARKET_DATA);
  if (stream) {
    const model::MarketDataStream& packed = message.body()->pushmarketdatastream();
    std::vector<char> plain(static_cast<size_t>(packed.originallength()));
    LZ4_decompress_safe(packed.compresseddata().data(), plain.data(),
                        static_cast<int>(packed.compresseddata().size()), packed.originallength());
    model::MarketDataList list;
    list.ParseFromArray(plain.data(), packed.originallength());
    *body.mutable_pushmarketdata() = list.marketdatas(0);
  } else {
    body = *message.body();
  }
  return static_cast<double>(message.header()->SpaceUsedLong() + body.SpaceUsedLong());
}

// Arguments: records per stream (0: single pushes), worker threads, record size (0: the
// gateway's smallest, a stock record of about 31 bytes), thread_sleep_time, securities the
// records are spread over in turn (1, or 4 that the routing gives four workers one each).
void BM_EndToEndThroughput(benchmark::State& state) {
  const long stream = state.range(0);
  const int workers = static_cast<int>(state.range(1));
  const size_t size = static_cast<size_t>(state.range(2));
  settings(static_cast<int>(state.range(3)));
  const long records = 200000;
  const std::string market =
      (stream > 0 ? "/stream:" + std::to_string(stream) : "") +
      (state.range(4) == 4 ? "/ids:600000.SH+600001.SH+600002.SH+600003.SH" : "");
  double best = 0;
  double seconds_in_all = 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    CountingHandle handle;
    const double seconds = run_session(market, records, size, workers, handle, state, cpu_seconds);
    if (seconds <= 0) return;
    state.SetIterationTime(seconds);
    seconds_in_all += seconds;
    best = std::max(best, records / seconds);
  }
  const double all_records = static_cast<double>(records * state.iterations());
  const double bare = pipeline_bench::bare_parse_rate(gateway_frames(stream, size), stream > 0);
  state.counters["records_per_s"] = all_records / seconds_in_all;
  state.counters["best_records_per_s"] = best;
  state.counters["bare_records_per_s"] = bare;
  state.counters["ratio_to_bare"] = best / bare;
  state.counters["cpu_ms_per_1k"] = cpu_seconds * 1e6 / all_records;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_EndToEndThroughput)
    ->ArgNames({"stream", "workers", "size", "sleep_us", "ids"})
    ->ArgsProduct({{0, 100}, {1, 4}, {0, static_cast<long>(kLargeRecord)}, {100, 1000}, {1, 4}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Arguments: records a second pushed by the gateway (single records), thread_sleep_time; four
// workers. Percentiles of the delay from the gateway's send stamp to the callback, and the CPU
// time of the whole process per record (cpu_ms_per_1k, which is microseconds per record) beside
// the time a bare parse of one record takes: at 8,000 a second, records 125 µs apart, what an
// idle stage costs between records shows there.
void BM_EndToEndLatency(benchmark::State& state) {
  const long rate = state.range(0);
  settings(static_cast<int>(state.range(1)));
  const long records = rate * 4;
  double cpu_seconds = 0;
  for (auto _ : state) {
    std::vector<int64_t> latencies(static_cast<size_t>(records));
    CountingHandle handle(&latencies);
    const double seconds = run_session("/stamp/rate:" + std::to_string(rate), records, kLargeRecord,
                                       4, handle, state, cpu_seconds);
    if (seconds <= 0) return;
    state.SetIterationTime(seconds);
    bench_counters::set_latency_counters(state, latencies, 1e3, "us");
    state.counters["records_per_s"] = records / seconds;
  }
  // The time one core takes to parse one of the same records, bare.
  const double bare_us =
      1e6 / pipeline_bench::bare_parse_rate(gateway_frames(0, kLargeRecord), false);
  state.counters["bare_us_per_record"] = bare_us;
  state.counters["ratio_p50_to_bare"] = state.counters["p50(us)"] / bare_us;
  state.counters["ratio_p99_to_bare"] = state.counters["p99(us)"] / bare_us;
  state.counters["cpu_ms_per_1k"] =
      cpu_seconds * 1e6 / static_cast<double>(records * state.iterations());
  state.counters["ratio_cpu_to_bare"] = state.counters["cpu_ms_per_1k"] / bare_us;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_EndToEndLatency)
    ->ArgNames({"rate", "sleep_us"})
    ->ArgsProduct({{2000, 8000, 10000, 50000, 100000}, {100, 1000, 10000}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A handler that takes 20 µs a record (busy, as a host that works on each record would be).
class SlowHandle : public CountingHandle {
 public:
  void OnMarketData(const model::MarketData& data) override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    CountingHandle::OnMarketData(data);
  }
};

// Arguments: records per stream (0: single pushes), record size (0: the gateway's smallest).
// The gateway pushes 200,000 records as fast as the connection takes them into one worker whose
// handler takes 20 µs a record, so most of them wait. The peak resident memory above where it
// stood before the login, per record pushed, beside the record's bytes on the wire (a stream's
// frame shared among its records); then what stays in use 1 s and 2 s after the last record,
// and after Close, as resident memory and as heap in use.
void BM_EndToEndBacklog(benchmark::State& state) {
  const long stream = state.range(0);
  const size_t size = static_cast<size_t>(state.range(1));
  settings(1000);
  const long records = 200000;
  const std::string market = stream > 0 ? "/stream:" + std::to_string(stream) : "";
  const std::vector<std::string> frames = gateway_frames(stream, size);
  double wire = 0;
  for (const auto& f : frames) wire += static_cast<double>(f.size());
  wire /= stream > 0 ? 100.0 * static_cast<double>(stream) : 10000.0;
  const double parsed = parsed_record_bytes(frames.front(), stream > 0);
  for (auto _ : state) {
    auto gateway = start_gateway("/push:" + std::to_string(records) +
                                 "/size:" + std::to_string(size) + market);
    SlowHandle handle;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bench_counters::BacklogMemory memory;
    bench_counters::PeakRss peak;
    auto client = log_in(*gateway, 1, handle, state);
    if (client == nullptr) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (handle.count() < records && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    peak.stop();
    if (handle.count() < records) {
      state.SkipWithError("not every record arrived in time");
      return;
    }
    memory.drained_then_closed([&client] { client->Close(); });
    state.SetIterationTime(1);
    memory.report(state, peak, records, wire, parsed);
  }
}
BENCHMARK(BM_EndToEndBacklog)
    ->ArgNames({"stream", "size"})
    ->ArgsProduct({{0, 100}, {0, static_cast<long>(kLargeRecord)}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Argument: thread_sleep_time. A logged-in client of four workers with nothing arriving but a
// server heartbeat a second: the share of one core the whole process uses over three seconds.
void BM_IdleCpu(benchmark::State& state) {
  settings(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto gateway = start_gateway("");
    CountingHandle handle;
    auto client = log_in(*gateway, 4, handle, state);
    if (client == nullptr) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the start settle
    const double cpu_before = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = process_cpu_seconds() - cpu_before;
    client->Close();
    state.SetIterationTime(wall);
    state.counters["idle_cpu_pct_of_core"] = 100.0 * cpu / wall;
  }
}
BENCHMARK(BM_IdleCpu)
    ->ArgName("sleep_us")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Argument: worker threads. The gateway pushes 100,000 records a second, spread over four
// securities (so that four workers get one each), to a handler that only counts them; every
// millisecond the host replaces it by another such handler, and back. Percentiles and the
// largest of the time each RegistHandle takes to return: the wait for the calls of the handler
// replaced that are under way (a worker's run included, which ends at the worker's next message
// or its empty queue), then the wake. thread_sleep_time is 1000.
void BM_RegistHandleWait(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  settings(1000);
  constexpr long kRate = 100000;
  constexpr int kReplacements = 4000;
  for (auto _ : state) {
    CountingHandle first;
    CountingHandle second;
    // More than the replacements take; the Close ends the push.
    auto gateway =
        start_gateway("/rate:" + std::to_string(kRate) + "/push:" + std::to_string(kRate * 60) +
                      "/ids:600000.SH+600001.SH+600002.SH+600003.SH");
    auto client = log_in(*gateway, workers, first, state);
    if (client == nullptr) return;
    const auto flowing = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (first.count() < kRate / 10 && std::chrono::steady_clock::now() < flowing) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (first.count() < kRate / 10) {
      state.SkipWithError("the records did not flow");
      return;
    }
    std::vector<int64_t> waits;
    waits.reserve(kReplacements);
    CountingHandle* next = &second;
    const long records_before = first.count() + second.count();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReplacements; ++i) {
      const auto called = std::chrono::steady_clock::now();
      client->RegistHandle(next);
      waits.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now() - called)
                          .count());
      next = next == &first ? &second : &first;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long records = first.count() + second.count() - records_before;
    client->Close();
    state.SetIterationTime(seconds);
    bench_counters::set_latency_counters(state, waits, 1e3, "us");
    state.counters["max(us)"] =
        static_cast<double>(*std::max_element(waits.begin(), waits.end())) / 1e3;
    state.counters["records_per_s"] = static_cast<double>(records) / seconds;
    state.counters["replacements"] = static_cast<double>(waits.size());
  }
}
BENCHMARK(BM_RegistHandleWait)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
