// The receive road: the decompress stage alone, then the whole road from DecodeMessage to an
// empty handler, next to a bare single-thread loop that only parses the same frames (the limit
// any number of threads is measured against); what a record waiting behind a slow handler
// costs, and what a flood of answers nobody reads costs.
#include <lz4.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_counters.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/settings.h"
#include "pipeline/message_pipeline.h"
#include "pipeline/raw_record.h"
#include "pipeline/record_decoder.h"
#include "pipeline/record_route.h"
#include "pipeline_frames.h"
#include "wire/frame_parts.h"

namespace {

using namespace pipeline_bench;

// Defaults, and a console quiet from the start, so that the output stays machine-readable.
void quiet_defaults() {
  gw::close_cout_log();
  gw::init_env();
}

using bench_counters::peak_rss_mb;
using bench_counters::rss_mb;

// CPU seconds this process has used, all threads.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The stage's own work on one stream of 100 records: expansion into 100 messages. The input is
// decoded, and the output released, outside the measured time.
void BM_DecompressStream(benchmark::State& state) {
  quiet_defaults();
  gw::MessagePipeline pipeline;  // not started: the output waits in the dispatch queue
  const std::string frame = encode(stream_body(0));
  gw::VantrelMessage* out = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    auto* message = new gw::VantrelMessage(true);
    message->Decode(frame.data(), static_cast<int>(frame.size()));
    state.ResumeTiming();
    pipeline.decompress_pool().DecompressMessage(message);
    state.PauseTiming();
    while (pipeline.dispatch_pool().queue().TryGetMessage(out)) delete out;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kStreamRecords);
}
BENCHMARK(BM_DecompressStream);

// The least that expansion can cost: LZ4 and the list parse, nothing else.
void BM_DecompressStreamBare(benchmark::State& state) {
  const model::MarketDataStream stream = compressed_stream(0);
  std::vector<char> buffer(static_cast<size_t>(stream.originallength()));
  for (auto _ : state) {
    LZ4_decompress_safe(stream.compresseddata().data(), buffer.data(),
                        static_cast<int>(stream.compresseddata().size()), stream.originallength());
    model::MarketDataList list;
    list.ParseFromArray(buffer.data(), stream.originallength());
    benchmark::DoNotOptimize(list.marketdatas_size());
  }
  state.SetItemsProcessed(state.iterations() * kStreamRecords);
}
BENCHMARK(BM_DecompressStreamBare);

// What a worker does with each record that waits as its bytes: parse it into its own reused
// message and let go of its bytes, without handing anything over. Args: streams, small. Next to
// BM_BareParse of the same records. The records are made, outside the measured time, as the
// receive thread (and for streams the decompress stage) makes them.
void BM_WorkerDecode(benchmark::State& state) {
  quiet_defaults();
  const bool streams = state.range(0) == 1;
  const bool small = state.range(1) == 1;
  streams ? gw::open_compress() : gw::close_compress();
  const std::vector<std::string> frames =
      streams ? stream_frames(10000 / kStreamRecords, small) : single_frames(10000, small);
  gw::MessagePipeline pipeline;  // not started: the records wait in its queues
  gw::RecordDecoder decoder;
  std::vector<gw::RawRecord*> records;
  for (auto _ : state) {
    state.PauseTiming();
    records.clear();
    gw::VantrelMessage* message = nullptr;
    for (const auto& f : frames) pipeline.DecodeMessage(f.data(), static_cast<int>(f.size()));
    while (pipeline.decompress_pool().queue().TryGetMessage(message)) {
      pipeline.decompress_pool().DecompressMessage(message);
    }
    while (pipeline.dispatch_pool().queue().TryGetMessage(message)) {
      records.push_back(gw::RawRecord::Of(message));
    }
    if (records.size() != 10000 || records.front() == nullptr) {
      state.SkipWithError("the records did not wait as their bytes");
      break;
    }
    state.ResumeTiming();
    for (gw::RawRecord* record : records) {
      decoder.Decode(record);
      benchmark::DoNotOptimize(decoder.body());
    }
    decoder.Flush();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  gw::open_compress();
}
BENCHMARK(BM_WorkerDecode)
    ->ArgNames({"streams", "small"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// What the receive thread reads off a single push's bytes to route it, without a parse: the
// body's type and the record's channel and security id. Arg: small. Next to BM_BareParse.
void BM_RouteRead(benchmark::State& state) {
  const std::vector<std::string> frames = single_frames(10000, state.range(0) == 1);
  std::vector<std::pair<const char*, size_t>> bodies;
  for (const auto& f : frames) {
    gw::FrameParts parts;
    gw::locate_frame_parts(f.data(), static_cast<int>(f.size()), &parts);
    bodies.emplace_back(parts.body, static_cast<size_t>(parts.body_length));
  }
  for (auto _ : state) {
    for (const auto& body : bodies) {
      gw::RecordRoute route;
      benchmark::DoNotOptimize(gw::read_pushed_route(body.first, body.second, &route));
      benchmark::DoNotOptimize(route.id);
    }
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_RouteRead)->ArgName("small")->Arg(0)->Arg(1);

// An empty handler that only counts, on a counter per worker so the workers share no line.
class CountingHandle : public gw::MessageHandle {
 public:
  void OnMarketData(const model::MarketData&) override {
    thread_local Slot* slot = nullptr;
    if (slot == nullptr || slot->owner != this) slot = Register();
    slot->records.store(slot->records.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
  }
  uint64_t records() {
    std::lock_guard<std::mutex> guard(lock_);
    uint64_t total = 0;
    for (const auto& slot : slots_) total += slot->records.load(std::memory_order_relaxed);
    return total;
  }

 private:
  struct alignas(64) Slot {
    const CountingHandle* owner;
    std::atomic<uint64_t> records{0};
  };
  Slot* Register() {
    std::lock_guard<std::mutex> guard(lock_);
    slots_.push_back(std::unique_ptr<Slot>(new Slot{this}));
    return slots_.back().get();
  }
  std::mutex lock_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

// What the road is fed, like the receive thread feeds it.
enum Feed { kSingleDirect = 0, kSingleThroughDecompress = 1, kStreams = 2 };

// Args: workers, feed (0: one record per frame with compression off, 1: the same with
// compression on, so through the decompress stage, 2: compressed streams of 100 records),
// small (1: records of about 31 bytes, 0: snapshots of about 250), thread_sleep_time in
// microseconds (100, the default, yields when idle; 1000 waits up to a
// millisecond on the stage's queue). Each iteration feeds 10,000 records from this thread, as
// the receive thread would, and waits until the handler has seen them all. At most kInFlight
// records are fed ahead of the handler, as a socket's pace would allow; a burst of all of them
// at once would mostly measure the heap growing and shrinking. Counters: the bare parse of the
// same frames in this run and the road's ratio to it; the CPU of all threads per record; peak
// memory, and how far the resident memory grew after the first iteration (no growth per
// record).
void BM_Road(benchmark::State& state) {
  quiet_defaults();
  const int workers = static_cast<int>(state.range(0));
  const Feed feed = static_cast<Feed>(state.range(1));
  const bool small = state.range(2) == 1;
  gw::set_int_property_value("thread_sleep_time", static_cast<int>(state.range(3)));
  const bool streams = feed == kStreams;
  feed == kSingleDirect ? gw::close_compress() : gw::open_compress();
  const std::vector<std::string> frames =
      streams ? stream_frames(10000 / kStreamRecords, small) : single_frames(10000, small);
  const uint64_t per_batch = 10000;
  CountingHandle handle;
  double rss_after_first = 0;
  double road_seconds = 0;
  double road_cpu_seconds = 0;
  {
    gw::MessagePipeline pipeline;
    pipeline.work_pool().set_init_count(static_cast<int16_t>(workers));
    if (pipeline.Start(&handle) != 0) {
      state.SkipWithError("pipeline did not start");
      return;
    }
    constexpr uint64_t kInFlight = 2000;
    constexpr auto kFeederWait = std::chrono::microseconds(20);
    const uint64_t per_frame = streams ? kStreamRecords : 1;
    uint64_t fed = 0;
    uint64_t seen = 0;  // records handled, as last read
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    for (auto _ : state) {
      for (const auto& f : frames) {
        // The handler's count is read only when the last reading says the road is full; the
        // wait sleeps, as a receive thread waits in the kernel for its socket.
        while (fed - seen >= kInFlight) {
          seen = handle.records();
          if (fed - seen >= kInFlight) std::this_thread::sleep_for(kFeederWait);
        }
        pipeline.DecodeMessage(f.data(), static_cast<int>(f.size()));
        fed += per_frame;
      }
      while ((seen = handle.records()) < fed) std::this_thread::sleep_for(kFeederWait);
      if (rss_after_first == 0) rss_after_first = rss_mb();
    }
    road_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    road_cpu_seconds = cpu_seconds() - cpu_start;
    pipeline.Close();
  }
  gw::open_compress();
  gw::set_int_property_value("thread_sleep_time", 100);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * per_batch));
  const double road = static_cast<double>(state.iterations() * per_batch) / road_seconds;
  const double bare = bare_parse_rate(frames, streams);
  state.counters["records_per_s"] = road;
  state.counters["bare_records_per_s"] = bare;
  state.counters["ratio_to_bare"] = road / bare;
  // All threads' CPU per record, this feeding thread's included: what the road costs whatever
  // else the machine runs.
  state.counters["cpu_ns_per_record"] =
      road_cpu_seconds * 1e9 / static_cast<double>(state.iterations() * per_batch);
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["rss_growth_mb"] = rss_mb() - rss_after_first;
}
BENCHMARK(BM_Road)
    ->ArgNames({"workers", "feed", "small", "sleep_us"})
    ->ArgsProduct(
        {{1, 4}, {kSingleDirect, kSingleThroughDecompress, kStreams}, {0, 1}, {100, 1000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Records a handler receives with the delay since their frame was fed, read from the record's
// DataTimestamp (steady-clock nanoseconds written just before the frame is fed).
class LatencyHandle : public gw::MessageHandle {
 public:
  explicit LatencyHandle(size_t capacity) : delays_(capacity) {}
  void OnMarketData(const model::MarketData& data) override {
    const int64_t now = steady_ns();
    const size_t n = count_.fetch_add(1, std::memory_order_relaxed);
    if (n < delays_.size()) delays_[n] = now - data.mdstock().datatimestamp();
  }
  size_t count() const { return count_.load(std::memory_order_relaxed); }
  // The delays seen, in nanoseconds.
  std::vector<int64_t>& delays() {
    delays_.resize(std::min(count(), delays_.size()));
    return delays_;
  }
  static int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  std::vector<int64_t> delays_;
  std::atomic<size_t> count_{0};
};

// Args: records a second, thread_sleep_time; four workers, one record per frame through the
// decompress stage (compression on, the default). The road's own delay from DecodeMessage to
// the callback, without the network: this thread feeds each frame when it is due.
void BM_RoadLatency(benchmark::State& state) {
  quiet_defaults();
  const int64_t rate = state.range(0);
  gw::set_int_property_value("thread_sleep_time", static_cast<int>(state.range(1)));
  const int64_t records = rate * 2;
  model::MessageBody body;
  body.set_type(model::PUSH_MARKET_DATA);
  *body.mutable_pushmarketdata() = snapshot(0);
  for (auto _ : state) {
    LatencyHandle handle(static_cast<size_t>(records));
    gw::MessagePipeline pipeline;
    pipeline.work_pool().set_init_count(4);
    if (pipeline.Start(&handle) != 0) {
      state.SkipWithError("pipeline did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t start = LatencyHandle::steady_ns();
    for (int64_t i = 0; i < records; ++i) {
      const int64_t due = start + i * 1000000000 / rate;
      while (LatencyHandle::steady_ns() < due) {
      }
      body.mutable_pushmarketdata()->mutable_mdstock()->set_datatimestamp(
          LatencyHandle::steady_ns());
      const std::string f = encode(body);
      pipeline.DecodeMessage(f.data(), static_cast<int>(f.size()));
    }
    while (handle.count() < static_cast<size_t>(records)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pipeline.Close();
    bench_counters::set_latency_counters(state, handle.delays(), 1e3, "us");
  }
  gw::set_int_property_value("thread_sleep_time", 100);
}
BENCHMARK(BM_RoadLatency)
    ->ArgNames({"rate", "sleep_us"})
    ->ArgsProduct({{10000, 100000}, {100, 1000, 10000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A handler shut until Open: every record waits behind it.
class GatedHandle : public gw::MessageHandle {
 public:
  void OnMarketData(const model::MarketData&) override {
    if (!open_.load(std::memory_order_acquire)) {
      std::unique_lock<std::mutex> lock(mutex_);
      opened_.wait(lock, [&] { return open_.load(); });
    }
    records_.fetch_add(1, std::memory_order_relaxed);
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.store(true, std::memory_order_release);
    opened_.notify_all();
  }
  uint64_t records() const { return records_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> open_{false};
  std::mutex mutex_;
  std::condition_variable opened_;
  std::atomic<uint64_t> records_{0};
};

// Sleeps until `done` holds, looking every millisecond.
template <typename Done>
void wait_for(Done done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// What the road costs per waiting record. Args: streams (1: LZ4 streams of 100), small (1:
// records of about 31 bytes), workers. 200,000 records are fed, as the receive thread would,
// to a handler that takes none until all of them wait on the road; the peak resident memory
// above where it stood before, per record, is set beside the record's bytes on the wire (a
// stream's frame shared among its records) and the memory of the record once parsed (the bare
// parse). Then the handler takes them all; the memory that stays in use 1 s and 2 s after the
// last one, and after Close, is reported as resident memory and as heap in use, above where it
// stood before.
void BM_Backlog(benchmark::State& state) {
  quiet_defaults();
  const bool streams = state.range(0) == 1;
  const bool small = state.range(1) == 1;
  const int workers = static_cast<int>(state.range(2));
  gw::set_int_property_value("thread_sleep_time", 1000);
  constexpr int kRecords = 200000;
  const std::vector<std::string> frames =
      streams ? stream_frames(kRecords / kStreamRecords, small) : single_frames(kRecords, small);
  double wire_bytes = 0;
  for (const auto& f : frames) wire_bytes += static_cast<double>(f.size());
  model::MessageBody parsed;
  parsed.set_type(model::PUSH_MARKET_DATA);
  *parsed.mutable_pushmarketdata() = record(0, small);
  const double parsed_bytes =
      static_cast<double>(parsed.SpaceUsedLong() + server_header().SpaceUsedLong());
  for (auto _ : state) {
    GatedHandle handle;
    auto pipeline = std::make_unique<gw::MessagePipeline>();
    pipeline->work_pool().set_init_count(static_cast<int16_t>(workers));
    if (pipeline->Start(&handle) != 0) {
      state.SkipWithError("pipeline did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bench_counters::BacklogMemory memory;
    bench_counters::PeakRss peak;
    for (const auto& f : frames) pipeline->DecodeMessage(f.data(), static_cast<int>(f.size()));
    wait_for([&] {
      return pipeline->decompress_pool().drained() && pipeline->dispatch_queue_count() == 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peak.stop();
    handle.Open();
    wait_for([&] { return handle.records() == static_cast<uint64_t>(kRecords); });
    memory.drained_then_closed([&pipeline] { pipeline->Close(); });
    pipeline.reset();
    memory.report(state, peak, kRecords, wire_bytes / kRecords, parsed_bytes);
  }
  gw::set_int_property_value("thread_sleep_time", 100);
}
BENCHMARK(BM_Backlog)
    ->ArgNames({"streams", "small", "workers"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 300,000 login answers after the login, trace on (the default), fed as fast as the receive
// thread would: nothing reads them, and they are released as they are received. The peak
// resident memory above where it stood before, per answer, beside the answer's frame.
void BM_LoginAnswerFlood(benchmark::State& state) {
  quiet_defaults();
  gw::open_trace();
  gw::set_int_property_value("thread_sleep_time", 1000);
  constexpr int kAnswers = 300000;
  model::MessageBody body;
  body.set_type(model::LOGIN_RESPONSE);
  body.set_interactionid(1765500000001);
  body.mutable_loginresponse()->set_issuccess(true);
  body.mutable_loginresponse()->mutable_accountinfo()->set_username("bench");
  body.mutable_loginresponse()->mutable_accountinfo()->set_stopdate("20991231");
  const std::string frame = encode(body);
  for (auto _ : state) {
    GatedHandle handle;
    auto pipeline = std::make_unique<gw::MessagePipeline>();
    pipeline->work_pool().set_init_count(1);
    if (pipeline->Start(&handle) != 0) {
      state.SkipWithError("pipeline did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double rss_before = rss_mb();
    bench_counters::PeakRss peak;
    for (int i = 0; i < kAnswers; ++i) {
      pipeline->DecodeMessage(frame.data(), static_cast<int>(frame.size()));
    }
    wait_for([&] {
      return pipeline->decompress_pool().drained() && pipeline->dispatch_queue_count() == 0;
    });
    peak.stop();
    pipeline->Close();
    pipeline.reset();
    const double per_answer = (peak.mb() - rss_before) * 1024 * 1024 / kAnswers;
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
    state.counters["peak_bytes_per_answer"] = per_answer;
    state.counters["peak_rss_growth_mb"] = peak.mb() - rss_before;
  }
  gw::set_int_property_value("thread_sleep_time", 100);
}
BENCHMARK(BM_LoginAnswerFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

// The limit: one thread that only parses the same frames (frame decode, and for streams LZ4
// and the list parse), with no hand-over and no handler.
void BM_BareParse(benchmark::State& state) {
  const bool streams = state.range(0) == 1;
  const bool small = state.range(1) == 1;
  const std::vector<std::string> frames =
      streams ? stream_frames(10000 / kStreamRecords, small) : single_frames(10000, small);
  std::vector<char> buffer;
  for (auto _ : state) bare_parse(frames, streams, buffer);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_BareParse)
    ->ArgNames({"streams", "small"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
