// The query client over loopback: a streamed result, and what each front-end query pays for a
// new channel and sign-on.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "kvr_gateway/string_helpers.h"
#include "query_client/kvr_query_client.h"
#include "query_client/query_test_server.h"
#include "vantrel_query/query_log.h"

namespace query = com::zarq::kvr::query;

namespace {

void quiet() {
  query::query_close_cout_log();
  query::query_close_file_log();
  com::zarq::kvr::gateway::set_encode_key("0123456789abcdef");
}

// One query whose stream carries state.range(0) records of about 100 bytes each.
void BM_QueryStream(benchmark::State& state) {
  quiet();
  kvr_test::QueryTestServer server;
  const int records = static_cast<int>(state.range(0));
  kvr_test::QueryPass pass;
  for (int i = 0; i < records; ++i) {
    auto response = kvr_test::ok_response("600000.SH");
    response.mutable_resultdata()->set_stringcontent(std::string(80, 'c'));
    pass.responses.push_back(response);
  }
  query::KvrQueryClient client(false, "");
  client.Init("bench", "password", server.address());
  const std::map<std::string, std::string> params{{"k", "v"}};
  for (auto _ : state) {
    state.PauseTiming();
    server.script_queries({pass});
    state.ResumeTiming();
    query::QueryResult* result = nullptr;
    if (!client.Query(result, 1, &params, nullptr, nullptr, "101")) state.SkipWithError("query");
    client.ReleaseQueryResult(result);
  }
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_QueryStream)
    ->ArgName("records")
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Init (new channel, sign-on) and a one-record query: the cost of one front-end request.
void BM_InitAndSmallQuery(benchmark::State& state) {
  quiet();
  kvr_test::QueryTestServer server;
  query::KvrQueryClient client(false, "");
  const std::map<std::string, std::string> params{{"k", "v"}};
  const std::vector<std::string> ids{"600000.SH"};
  for (auto _ : state) {
    query::QueryResult* result = nullptr;
    if (!client.Init("bench", "password", server.address()) ||
        !client.Query(result, 1, &params, nullptr, &ids, "101")) {
      state.SkipWithError("init or query");
    }
    client.ReleaseQueryResult(result);
  }
}
BENCHMARK(BM_InitAndSmallQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
