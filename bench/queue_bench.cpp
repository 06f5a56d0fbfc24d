// The message queue between two threads: throughput of a stream of pointers, and the latency of
// one hand-over measured as half a round trip through two queues.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_counters.h"
#include "kvr_gateway/message_queue.h"

namespace gw = com::zarq::kvr::gateway;

namespace {

// The queue never looks behind the pointers it carries, so numbers stand in for messages.
gw::VantrelMessage* as_message(uintptr_t n) { return reinterpret_cast<gw::VantrelMessage*>(n); }

// Producer thread puts, this thread takes; blocking 0: the polling take of the pipeline stages,
// 1: the blocking take of a waiting request.
void BM_QueueThroughput(benchmark::State& state) {
  const bool blocking = state.range(0) == 1;
  constexpr uintptr_t kBatch = 1 << 20;
  gw::MessageQueue queue;
  for (auto _ : state) {
    std::thread producer([&] {
      for (uintptr_t i = 1; i <= kBatch; ++i) {
        gw::VantrelMessage* m = as_message(i);
        queue.PutMessage(m);
      }
    });
    gw::VantrelMessage* m = nullptr;
    uintptr_t taken = 0;
    while (taken < kBatch) {
      if (blocking ? queue.GetAMessage(m, -1) : queue.TryGetMessage(m)) {
        ++taken;
      } else {
        std::this_thread::yield();  // as an idle pipeline stage does by default
      }
    }
    benchmark::DoNotOptimize(m);
    producer.join();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_QueueThroughput)
    ->ArgName("blocking")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One hand-over each way per iteration: this thread puts on `ping`, the echo thread takes it
// and puts it on `pong`, this thread takes it back. Blocking 0: both sides poll; 1: both block.
void BM_QueueLatency(benchmark::State& state) {
  const bool blocking = state.range(0) == 1;
  gw::MessageQueue ping;
  gw::MessageQueue pong;
  std::atomic<bool> stop{false};
  auto take = [blocking](gw::MessageQueue& q, gw::VantrelMessage*& m, std::atomic<bool>* quit) {
    for (;;) {
      if (blocking ? q.GetAMessage(m, 100) : q.TryGetMessage(m)) return true;
      if (quit != nullptr && quit->load(std::memory_order_relaxed)) return false;
    }
  };
  std::thread echo([&] {
    gw::VantrelMessage* m = nullptr;
    while (take(ping, m, &stop)) pong.PutMessage(m);
  });
  std::vector<double> one_way;
  one_way.reserve(1 << 20);
  uintptr_t n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    gw::VantrelMessage* m = as_message(++n);
    ping.PutMessage(m);
    take(pong, m, nullptr);
    const auto end = std::chrono::steady_clock::now();
    if (one_way.size() < one_way.capacity()) {
      one_way.push_back(std::chrono::duration<double, std::nano>(end - start).count() / 2);
    }
  }
  stop = true;
  echo.join();
  bench_counters::set_latency_counters(state, one_way, 1e3, "us");
}
BENCHMARK(BM_QueueLatency)->ArgName("blocking")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
