// The receive road: the decompress stage alone, then the whole road from DecodeMessage to an
// empty handler, next to a bare single-thread loop that only parses the same frames (the limit
// any number of threads is measured against).
#include <lz4.h>

#include <atomic>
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
#include "pipeline_frames.h"

namespace {

using namespace pipeline_bench;

void quiet_defaults() {
  gw::init_env();
  gw::close_cout_log();
}

using bench_counters::peak_rss_mb;

// The stage's own work on one stream of 100 records: expansion into 100 messages. The input is
// decoded, and the output released, outside the measured time.
void BM_DecompressStream(benchmark::State& state) {
  quiet_defaults();
  gw::MessagePipeline pipeline;  // not started: the output waits in the dispatch queue
  gw::MessagePipeline* client = &pipeline;
  const std::string frame = encode(stream_body(0));
  gw::VantrelMessage* out = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    auto* message = new gw::VantrelMessage(true);
    message->Decode(frame.data(), static_cast<int>(frame.size()));
    state.ResumeTiming();
    pipeline.decompress_pool().DecompressMessage(message, client);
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

// An empty handler that only counts, on a counter per worker so the workers share no line.
class CountingHandle : public gw::MessageHandle {
 public:
  void OnMarketData(const model::MarketData&) override {
    thread_local Slot* slot = nullptr;
    if (slot == nullptr) slot = Register();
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
    std::atomic<uint64_t> records{0};
  };
  Slot* Register() {
    std::lock_guard<std::mutex> guard(lock_);
    slots_.push_back(std::unique_ptr<Slot>(new Slot));
    return slots_.back().get();
  }
  std::mutex lock_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

// Args: workers, frame kind (0: one record per frame, 1: compressed streams of 100 records),
// compression switch (0 off, 1 on; streams need it on). Each iteration feeds 10,000 records
// from this thread, as the receive thread would, and waits until the handler has seen them all.
// At most kInFlight records are fed ahead of the handler, as a socket's pace would allow; a
// burst of all of them at once would mostly measure the heap growing and shrinking.
void BM_Road(benchmark::State& state) {
  quiet_defaults();
  const int workers = static_cast<int>(state.range(0));
  const bool streams = state.range(1) == 1;
  state.range(2) == 1 ? gw::open_compress() : gw::close_compress();
  const std::vector<std::string> frames =
      streams ? stream_frames(10000 / kStreamRecords) : single_frames(10000);
  const uint64_t per_batch = 10000;
  CountingHandle handle;
  gw::MessagePipeline pipeline;
  pipeline.work_pool().set_init_count(static_cast<int16_t>(workers));
  if (pipeline.Start(&handle) != 0) {
    state.SkipWithError("pipeline did not start");
    return;
  }
  constexpr uint64_t kInFlight = 2000;
  const uint64_t per_frame = streams ? kStreamRecords : 1;
  uint64_t fed = 0;
  for (auto _ : state) {
    for (const auto& f : frames) {
      while (fed - handle.records() >= kInFlight) std::this_thread::yield();
      pipeline.DecodeMessage(f.data(), static_cast<int>(f.size()));
      fed += per_frame;
    }
    while (handle.records() < fed) std::this_thread::yield();
  }
  pipeline.Close();
  gw::open_compress();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * per_batch));
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_Road)
    ->ArgNames({"workers", "streams", "compress"})
    ->Args({1, 0, 0})
    ->Args({4, 0, 0})
    ->Args({1, 0, 1})
    ->Args({4, 0, 1})
    ->Args({1, 1, 1})
    ->Args({4, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The limit: one thread that only parses the same frames (frame decode, and for streams LZ4
// and the list parse), with no hand-over and no handler.
void BM_BareParse(benchmark::State& state) {
  const bool streams = state.range(0) == 1;
  const std::vector<std::string> frames =
      streams ? stream_frames(10000 / kStreamRecords) : single_frames(10000);
  std::vector<char> buffer;
  for (auto _ : state) {
    for (const auto& f : frames) {
      gw::VantrelMessage message(true);
      message.Decode(f.data(), static_cast<int>(f.size()));
      if (!streams) {
        benchmark::DoNotOptimize(message.body());
        continue;
      }
      const model::MarketDataStream& stream = message.body()->pushmarketdatastream();
      buffer.resize(static_cast<size_t>(stream.originallength()));
      LZ4_decompress_safe(stream.compresseddata().data(), buffer.data(),
                          static_cast<int>(stream.compresseddata().size()),
                          stream.originallength());
      model::MarketDataList list;
      list.ParseFromArray(buffer.data(), stream.originallength());
      benchmark::DoNotOptimize(list.marketdatas_size());
    }
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_BareParse)->ArgName("streams")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
