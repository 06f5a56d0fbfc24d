// Process helpers that run per message or per request.
#include <benchmark/benchmark.h>

#include "kvr_gateway/string_helpers.h"
#include "market_data/security_id.h"
#include "platform/clock.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

namespace {

// The worker pool reads the security id of every pushed record to pick a worker.
void BM_SecurityIdOfTick(benchmark::State& state) {
  model::MarketData data;
  data.set_marketdatatype(model::MD_TICK);
  data.mutable_mdfuture()->set_zarqsecurityid("IF2412.CFFEX.LONGER.THAN.SSO");
  for (auto _ : state) benchmark::DoNotOptimize(gw::security_id_of(data).size());
}
BENCHMARK(BM_SecurityIdOfTick);

// Every request frame takes one stamp; measured alone and with contention.
void BM_UniqueStamp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gw::platform::unique_stamp_ms());
}
BENCHMARK(BM_UniqueStamp)->Threads(1)->Threads(4);

void BM_EncodeToHexPassword(benchmark::State& state) {
  gw::set_encode_key("0123456789abcdef");
  for (auto _ : state) benchmark::DoNotOptimize(gw::encode_to_hex("password"));
}
BENCHMARK(BM_EncodeToHexPassword);

}  // namespace
