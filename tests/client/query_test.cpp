// Market-data queries over loopback: the series rules of the result-vector form, the callback
// form, and the response-callback switch that picks between them.
#include <future>

#include "client/client_test_support.h"

namespace kvr_test {
namespace {

class QueryTest : public ClientTest {};

// Collects each response's stream serial in the order the vector holds them, so a case can compare
// the arrival order. An empty vector gives an empty list.
std::vector<int> serials(const std::vector<model::MDQueryResponse*>& responses) {
  std::vector<int> out;
  for (const auto* r : responses) out.push_back(r->marketdatastream().serial());
  return out;
}

TEST_F(QueryTest, SeriesEndByTheirRules) {
  // Each case gives a series script for the test server, the code the query should return, the
  // serials the result vector should hold, and whether the timeout log line should appear once.
  // For example, "1+2" expects 0, serials {1, 2} and one timeout line.
  struct Case {
    const char* series;
    int code;
    std::vector<int> serials;
    bool timeout_line;
  };
  const Case cases[] = {
      {"1f", 0, {1}, false},
      {"1+2+3f", 0, {1, 2, 3}, false},
      {"1+3f+2", 0, {1, 3, 2}, false},  // the finished one came second: one more is awaited
      {"1+2", 0, {1, 2}, true},         // silence ends the series successfully
      {"1+x+3f", gw::ERR_QUERY_FAILED, {1}, false},
      {"x", gw::ERR_QUERY_FAILED, {}, false},
      // An answer without a query response never reaches the request: the pipeline drops it.
      {"e", gw::ERR_QUERY_RESPONSE_TIMEOUT, {}, false},
      {"1+e", 0, {1}, true},
      {"", gw::ERR_QUERY_RESPONSE_TIMEOUT, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.series);
    // Clears the captured log, so the timeout-line count covers only this case.
    LogCapture::instance().clear();
    auto gateway = start_data_server(data_script(std::string("query:") + c.series));
    gw::KvrGatewayClient client;
    ASSERT_EQ(login(client, *gateway), 0);
    model::MDQueryRequest request;
    request.set_querytype(1002);
    // Starts null. The next assertion requires the call to fill it even on failure or timeout, so
    // "x" yields an empty vector, not null.
    std::vector<model::MDQueryResponse*>* responses = nullptr;
    EXPECT_EQ(client.RequestMDQuery(&request, responses), c.code);
    ASSERT_NE(responses, nullptr);
    EXPECT_EQ(serials(*responses), c.serials);
    EXPECT_EQ(LogCapture::instance().count_containing(
                  "receive mdquery serial response messages timeout! skip receiving!"),
              c.timeout_line ? 1 : 0);
    // Release frees the responses and resets the caller's pointer to null, which the next line
    // checks.
    client.ReleaseQueryResult(responses);
    EXPECT_EQ(responses, nullptr);
  }
}

TEST_F(QueryTest, TheResponseCallbackSwitchPicksTheForm) {
  auto gateway = start_data_server(data_script("query:1f"));
  gw::KvrGatewayClient client;
  ASSERT_EQ(login(client, *gateway), 0);
  model::MDQueryRequest request;
  // Before open_response_callback, the callback form is refused.
  EXPECT_EQ(client.RequestMDQuery(&request), gw::ERR_QUERY_BY_CALLBACK_IN_REFERENCE_MODE);
  gw::open_response_callback();
  // A non-null sentinel that is never dereferenced. It lets the test show that a refused
  // reference-form call leaves the caller's pointer as it was.
  auto* untouched = reinterpret_cast<std::vector<model::MDQueryResponse*>*>(&request);
  std::vector<model::MDQueryResponse*>* responses = untouched;
  EXPECT_EQ(client.RequestMDQuery(&request, responses),
            gw::ERR_QUERY_BY_REFERENCE_IN_CALLBACK_MODE);
  EXPECT_EQ(responses, untouched);
  EXPECT_EQ(client.RequestMDQuery(nullptr), gw::ERR_NULL_MESSAGE);
  // None of the refused calls reached the server, because the gateway logged no query.
  EXPECT_TRUE(events_with(*gateway, "query d1").empty());
  responses = nullptr;
  client.ReleaseQueryResult(responses);  // null is left alone
  EXPECT_EQ(responses, nullptr);
}

TEST_F(QueryTest, CallbackFormAnswersReachTheHandler) {
  gw::open_response_callback();
  auto gateway = start_data_server(data_script("query:1+2f"));
  gw::KvrGatewayClient client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  model::MDQueryRequest request;
  request.set_querytype(1002);
  EXPECT_EQ(client.RequestMDQuery(&request), 0);
  // Waits for serial 2, the last of "1+2f", then checks that serial 1 was delivered exactly once.
  ASSERT_TRUE(handle_.wait_event("query:2"));
  EXPECT_EQ(handle_.count("query:1"), 1);
  request.set_querytype(1031);  // service messages
  EXPECT_EQ(client.RequestMDQuery(&request), 0);
  ASSERT_TRUE(handle_.wait_event("service:2"));
  EXPECT_EQ(handle_.count("service:1"), 1);
}

TEST_F(QueryTest, QueriesWaitingSideBySideEachGetTheirOwnSeries) {
  auto gateway = start_data_server(data_script("query:1+2+3f"));
  gw::KvrGatewayClient client;
  ASSERT_EQ(login(client, *gateway), 0);
  std::vector<std::future<std::vector<int>>> results;
  for (int t = 0; t < 4; ++t) {
    // Four threads run five queries each on one shared client at the same time. Each thread's list
    // is a return code followed by that query's serials.
    results.push_back(std::async(std::launch::async, [&client] {
      std::vector<int> all;
      for (int i = 0; i < 5; ++i) {
        model::MDQueryRequest request;
        std::vector<model::MDQueryResponse*>* responses = nullptr;
        const int ret = client.RequestMDQuery(&request, responses);
        all.push_back(ret);
        for (int s : serials(*responses)) all.push_back(s);
        client.ReleaseQueryResult(responses);
      }
      return all;
    }));
  }
  std::vector<int> expected;
  // Each thread should see {0, 1, 2, 3} five times over. An answer taken by another waiter would
  // show up as a missing or extra serial.
  for (int i = 0; i < 5; ++i) expected.insert(expected.end(), {0, 1, 2, 3});
  for (auto& result : results) EXPECT_EQ(result.get(), expected);
}

}  // namespace
}  // namespace kvr_test
