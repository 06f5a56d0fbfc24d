// The test gateway pushes only what the accepted subscriptions name, as a data server does:
// a host that subscribes to one security sees that security alone.
#include <set>

#include "ESecurityIDSource.pb.h"
#include "ESecurityType.pb.h"
#include "client/client_test_support.h"

namespace kvr_test {
namespace {

using Request = model::MDSubscribeRequest;
namespace common = com::zarq::kvr::model;

// Builds a subscribe-all request with one market data type per int in `types`. An empty list
// leaves the subscribe-all with no types at all, which the last case in the table uses.
Request every_security(model::ESubscribeActionType action, std::vector<int> types) {
  Request r;
  r.set_subscribeactiontype(action);
  for (int type : types) {
    r.mutable_subscribeall()->add_marketdatatypes(static_cast<model::EMarketDataType>(type));
  }
  return r;
}

// With `global`, the type goes into the request's global types instead of each id's own.
Request securities(model::ESubscribeActionType action, std::vector<std::string> ids,
                   model::EMarketDataType type, bool global = false) {
  Request r;
  r.set_subscribeactiontype(action);
  model::SubscribeByID* by_id = r.mutable_subscribebyid();
  for (const auto& id : ids) {
    model::SubscribeByIDDetail* detail = by_id->add_subscribebyiddetails();
    detail->set_zarqsecurityid(id);
    if (!global) detail->add_marketdatatypes(type);
  }
  if (global) by_id->add_globalmarketdatatypes(type);
  return r;
}

// Subscribes by source and type: one detail that names the exchange, the stock security type and a
// single market data type.
Request stocks_of(model::ESubscribeActionType action, common::ESecurityIDSource exchange,
                  model::EMarketDataType type) {
  Request r;
  r.set_subscribeactiontype(action);
  model::SubscribeBySourceTypeDetail* detail =
      r.mutable_subscribebysourcetype()->add_subscribebysourcetypedetail();
  detail->mutable_securitysourcetypes()->set_securityidsource(exchange);
  detail->mutable_securitysourcetypes()->set_securitytype(common::StockType);
  detail->add_marketdatatypes(type);
  return r;
}

class SubscribedPushTest : public ClientTest {};

TEST_F(SubscribedPushTest, OnlyWhatTheSubscriptionsNameIsPushed) {
  // Each case gives the requests, sent in order, and the exact set of ids its records must show.
  // With XSHG, only the two .SH ids of the three are expected.
  const struct {
    const char* name;
    std::vector<Request> requests;
    std::set<std::string> ids;
  } cases[] = {
      {"one security", {securities(model::COVERAGE, {"B.SZ"}, model::MD_TICK)}, {"B.SZ"}},
      {"securities with the request's global types",
       {securities(model::COVERAGE, {"A.SH", "C.SH"}, model::MD_TICK, true)},
       {"A.SH", "C.SH"}},
      {"the stocks of one exchange",
       {stocks_of(model::COVERAGE, common::XSHG, model::MD_TICK)},
       {"A.SH", "C.SH"}},
      {"every security", {every_security(model::COVERAGE, {model::MD_TICK})},
       {"A.SH", "B.SZ", "C.SH"}},
      // Nothing is pushed for the first request, or its securities would show up too.
      {"another type, then one security added",
       {every_security(model::COVERAGE, {model::MD_TRANSACTION}),
        securities(model::ADD, {"C.SH"}, model::MD_TICK)},
       {"C.SH"}},
      {"no type at all, then one security added",
       {every_security(model::COVERAGE, {}), securities(model::ADD, {"A.SH"}, model::MD_TICK)},
       {"A.SH"}},
  };
  // The same count goes into the gateway script, the wait for records and the final size check.
  constexpr size_t kPushes = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh handle and gateway for each case, so records and subscriptions of one case never
    // carry into the next.
    RecordingHandle handle;
    auto gateway = start_data_server(
        data_script("push:" + std::to_string(kPushes) + "/ids:A.SH+B.SZ+C.SH"));
    gw::KvrGatewayClient client;
    client.RegistHandle(&handle);
    ASSERT_EQ(login(client, *gateway), 0);
    for (const Request& request : c.requests) {
      // Each request is passed as a new heap copy, and the test keeps no pointer to it. The second
      // request of a case is an ADD on top of the first one's COVERAGE.
      ASSERT_EQ(client.Subscribe(new Request(request)), 0);
    }
    // The gateway's push event is awaited before records are counted.
    EXPECT_NE(gateway->wait_event("pushed d1"), "");
    ASSERT_TRUE(handle.wait_records(kPushes));
    // `seen` collapses repeats: 30 records over two ids give a set of two. That set is compared
    // exactly with the case's ids, and the size check then confirms that no record went missing or
    // came twice.
    std::set<std::string> seen;
    for (const auto& r : handle.records()) seen.insert(r.id);
    EXPECT_EQ(seen, c.ids);
    EXPECT_EQ(handle.records().size(), kPushes);
  }
}

}  // namespace
}  // namespace kvr_test
