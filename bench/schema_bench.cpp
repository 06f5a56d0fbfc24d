// Cost of the schema code alone: serializing and parsing one stock snapshot record inside
// its MarketData container, the unit that every other stage of the road carries.
#include <string>

#include <benchmark/benchmark.h>

#include "MarketData.pb.h"

namespace model = com::zarq::kvr::vantrel::model;

namespace {

// Builds one tick-type MarketData whose stock snapshot has ten levels in each of the four price
// and quantity queues, so both benchmarks measure the same record.
model::MarketData make_snapshot() {
  model::MarketData data;
  data.set_marketdatatype(model::MD_TICK);
  auto* stock = data.mutable_mdstock();
  stock->set_zarqsecurityid("600000.SH");
  stock->set_mddate(20261212);
  stock->set_mdtime(93000000);
  stock->set_lastpx(1234500);
  stock->set_totalvolumetrade(987654321);
  for (int i = 0; i < 10; ++i) {
    stock->add_buypricequeue(1234500 - i * 100);
    stock->add_buyorderqtyqueue(1000 + i);
    stock->add_sellpricequeue(1234600 + i * 100);
    stock->add_sellorderqtyqueue(2000 + i);
  }
  return data;
}

void BM_SerializeSnapshot(benchmark::State& state) {
  const auto data = make_snapshot();
  std::string wire;
  for (auto _ : state) {
    // clear() keeps the string's capacity, so after the first pass the loop times encoding rather
    // than growing the buffer.
    wire.clear();
    data.SerializeToString(&wire);
    benchmark::DoNotOptimize(wire.data());
  }
  // The final wire size stands for every pass, since the record never changes between passes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
  state.counters["bytes_per_record"] = static_cast<double>(wire.size());
}
BENCHMARK(BM_SerializeSnapshot);

void BM_ParseSnapshot(benchmark::State& state) {
  const std::string wire = make_snapshot().SerializeAsString();
  model::MarketData data;
  for (auto _ : state) {
    // ParseFromString clears the message before reading, so reusing one message does not pile up
    // repeated fields across passes.
    data.ParseFromString(wire);
    // Reading a parsed field keeps the parse from being optimized away.
    benchmark::DoNotOptimize(data.mdstock().lastpx());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSnapshot);

}  // namespace
