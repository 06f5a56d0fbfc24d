/*
 * Tests KvrQueryClient against an in-process QueryTestServer whose sign-on replies and query
 * passes are scripted. Each test scripts replies, calls Init and Query, then checks what the
 * server received, what the QueryResult kept and which lines LogTail captured. Table-driven cases
 * cover sign-on outcomes and query passes, including the expired-token refresh with its ten tries.
 * Other tests cover deadlines, concurrent callers, the factory's shared client, the key from the
 * environment, sign-ons ended for good and secrets kept out of the log. Tests that change
 * process-wide state run in a death-test child.
 */
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvr_gateway/settings.h"
#include "query_client/kvr_query_client.h"
#include "query_client/query_test_env.h"
#include "query_client/query_test_server.h"
#include "vantrel_query/query_client_factory.h"
#include "vantrel_query/query_settings.h"

namespace kvr_test {
namespace {

namespace query = com::zarq::kvr::query;
using com::zarq::kvr::model::ESecurityIDSource;
using com::zarq::kvr::model::ESecurityType;
using com::zarq::kvr::vantrel::model::SecuritySourceType;
using query::KvrQueryClient;
using query::QueryResult;

// "password" under kTestEncodeKey, as the openssl command line writes it.
constexpr const char* kEncodedPassword = "47747815975E40A16AB314A2B816068F";

// Short enough that the deadline tests end quickly, long enough for a loaded CI machine.
constexpr std::chrono::milliseconds kTestCallTimeout{1500};

// Gives one string per response, the security id of a success or "error N" of a failure, so a
// whole result compares as one ordered vector; a null result gives an empty vector.
std::vector<std::string> result_ids(const QueryResult* result) {
  std::vector<std::string> ids;
  if (result == nullptr) return ids;
  for (const auto* response : *result) {
    ids.push_back(response->issuccess()
                      ? response->resultdata().zarqsecurityid()
                      : "error " + std::to_string(response->errorcontext().errorcode()));
  }
  return ids;
}

// Each test gets its own server and a plain-text client with no CA file, whose calls give up after
// kTestCallTimeout.
class QueryClientTest : public ::testing::Test {
 protected:
  // The test key must be in place before any Init encodes a password.
  void SetUp() override { use_test_key(); }
  // Releases whatever result_ still holds; tests that never query leave it null, which
  // ReleaseQueryResult is shown to accept.
  ~QueryClientTest() override { client_->ReleaseQueryResult(result_); }

  bool init(const std::string& password = "password") {
    // The default "password" is the one whose encoded form is kEncodedPassword.
    return client_->Init("u1", password, server_.address());
  }

  bool query(const std::vector<std::string>& ids = {"600000.SH"}) {
    // params_ is non-empty because null or empty params are refused before any request is sent.
    return client_->Query(result_, 1001, &params_, nullptr, &ids, "101");
  }

  QueryTestServer server_;
  // Declared after server_, so the client is destroyed before the server it talks to.
  std::unique_ptr<KvrQueryClient> client_ =
      std::make_unique<KvrQueryClient>(false, "", kTestCallTimeout);
  std::map<std::string, std::string> params_{{"type", "basic"}};
  QueryResult* result_ = nullptr;
};

TEST_F(QueryClientTest, SignOnSendsTheEncodedPasswordAndQueriesCarryTheToken) {
  server_.script_sign_ons({{SignOnReply::kAccept, "tok-A"}});
  LogTail log;
  ASSERT_TRUE(init());
  ASSERT_EQ(server_.sign_ons().size(), 1u);
  EXPECT_EQ(server_.sign_ons()[0].username(), "u1");
  EXPECT_EQ(server_.sign_ons()[0].password(), kEncodedPassword);
  // Exactly one line, so a duplicated log line would also fail the test.
  EXPECT_EQ(log.count("DEBUG", "login response: SUCCESS!"), 1);

  ASSERT_TRUE(query());
  ASSERT_EQ(server_.queries().size(), 1u);
  EXPECT_EQ(server_.queries()[0].usertoken(), "tok-A");
}

TEST_F(QueryClientTest, StreamsManyRecordsInOrder) {
  constexpr int kRecords = 3000;
  QueryPass pass;
  for (int i = 0; i < kRecords; ++i) {
    QueryResponse response = ok_response("id-" + std::to_string(i));
    response.mutable_resultdata()->set_datatimestamp(1700000000000LL + i);
    // Byte lengths cycle through 0 to 96, so record 100 carries 3 bytes (100 % 97); any reordering
    // or truncation shows up.
    response.mutable_resultdata()->set_bytescontent(std::string(static_cast<size_t>(i % 97), 'x'));
    response.set_requestid("r");
    pass.responses.push_back(response);
  }
  server_.script_queries({pass});
  ASSERT_TRUE(init());
  // Started after Init so that only the query's lines are counted.
  LogTail log;
  ASSERT_TRUE(query());

  ASSERT_NE(result_, nullptr);
  ASSERT_EQ(result_->size(), static_cast<size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) {
    const auto& record = (*result_)[static_cast<size_t>(i)]->resultdata();
    ASSERT_EQ(record.zarqsecurityid(), "id-" + std::to_string(i));
    ASSERT_EQ(record.datatimestamp(), 1700000000000LL + i);
    ASSERT_EQ(record.bytescontent().size(), static_cast<size_t>(i % 97));
  }
  // One success line for the whole stream, not one per record.
  EXPECT_EQ(log.count("DEBUG", "query status: SUCCESS"), 1);
}

TEST_F(QueryClientTest, RequestCarriesTheCallersFieldsInOrder) {
  ASSERT_TRUE(init());
  std::vector<SecuritySourceType> sources(3);
  sources[0].set_securityidsource(static_cast<ESecurityIDSource>(101));
  sources[0].set_securitytype(ESecurityType::StockType);
  sources[1].set_securityidsource(static_cast<ESecurityIDSource>(102));
  sources[1].set_securitytype(ESecurityType::BondType);
  // Values with no enum name are expected to be forwarded as raw numbers.
  sources[2].set_securityidsource(static_cast<ESecurityIDSource>(777));  // unnamed numbers pass
  sources[2].set_securitytype(static_cast<ESecurityType>(55));
  // The repeated "600000.SH" checks that duplicates and order survive into the request.
  const std::vector<std::string> ids{"600000.SH", "000001.SZ", "300750.SZ", "600000.SH"};
  const std::map<std::string, std::string> params{
      {"startDate", "20240101"}, {"endDate", "20240131"}, {"fields", "close,open"}};
  LogTail log;
  ASSERT_TRUE(client_->Query(result_, 4321, &params, &sources, &ids, "101"));

  const auto queries = server_.queries();
  ASSERT_EQ(queries.size(), 1u);
  const QueryRequest& sent = queries[0];
  EXPECT_EQ(sent.querytype(), 4321);
  EXPECT_EQ(sent.useraccount(), "u1");
  // With no scripted reply, the first sign-on is expected to yield the server's default "token-1".
  EXPECT_EQ(sent.usertoken(), "token-1");
  EXPECT_EQ(sent.apptype(), "101");
  // The request id is the user, the query type, fourteen digits, ".000" and three more digits.
  EXPECT_TRUE(std::regex_match(sent.requestid(), std::regex(R"(u1_4321_\d{14}\.000\d{3})")))
      << sent.requestid();
  // The DEBUG line names the same id, so a log line can be matched to a request.
  EXPECT_EQ(log.count("DEBUG", "taskid=" + sent.requestid()), 1);
  EXPECT_EQ(std::vector<std::string>(sent.zarqsecurityids().begin(), sent.zarqsecurityids().end()),
            ids);
  ASSERT_EQ(sent.securitysourcetype_size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent.securitysourcetype(i).securityidsource(), sources[i].securityidsource());
    EXPECT_EQ(sent.securitysourcetype(i).securitytype(), sources[i].securitytype());
  }
  const std::map<std::string, std::string> sent_params(sent.queryparams().begin(),
                                                       sent.queryparams().end());
  EXPECT_EQ(sent_params, params);
  // With no scripted pass, the result is expected to hold one success per requested id in request
  // order, the duplicate included.
  EXPECT_EQ(result_ids(result_), ids);
}

// Null source and id pointers become empty repeated fields, and the result is still set, though
// empty.
TEST_F(QueryClientTest, AbsentSourcesAndIdsAreLeftOut) {
  ASSERT_TRUE(init());
  ASSERT_TRUE(client_->Query(result_, 7, &params_, nullptr, nullptr, "app"));
  ASSERT_EQ(server_.queries().size(), 1u);
  EXPECT_EQ(server_.queries()[0].securitysourcetype_size(), 0);
  EXPECT_EQ(server_.queries()[0].zarqsecurityids_size(), 0);
  EXPECT_EQ(server_.queries()[0].apptype(), "app");
  ASSERT_NE(result_, nullptr);
  EXPECT_TRUE(result_->empty());
}

struct SignOnCase {
  const char* name;
  SignOnReply reply;
  bool ok;
  // Init's expected return is held in ok.
  const char* line;  // the DEBUG line of the outcome
};

class SignOnOutcomeTest : public QueryClientTest,
                          public ::testing::WithParamInterface<SignOnCase> {};

// Every outcome must log exactly one DEBUG line; the whole log is printed when it does not.
TEST_P(SignOnOutcomeTest, ResultAndLogLine) {
  server_.script_sign_ons({GetParam().reply});
  LogTail log;
  EXPECT_EQ(init(), GetParam().ok);
  EXPECT_EQ(log.count("DEBUG", GetParam().line), 1) << log.text();
}

// A failed call is expected to report gRPC status 14 (UNAVAILABLE) with the call's message, while
// a refusal with no error context is expected to print UNKNOWN in place of code and message.
INSTANTIATE_TEST_SUITE_P(
    Table, SignOnOutcomeTest,
    ::testing::Values(
        SignOnCase{"accepted", {SignOnReply::kAccept, "t"}, true, "login response: SUCCESS!"},
        SignOnCase{"refused",
                   {SignOnReply::kRefuse, "", 1001, "bad password"},
                   false,
                   "login response: FAILED! error[1001, bad password]"},
        SignOnCase{"refused_bare",
                   {SignOnReply::kRefuseBare},
                   false,
                   "login response: FAILED! error[UNKNOWN]"},
        SignOnCase{"call_failed",
                   {SignOnReply::kFailCall, "", 0, "down"},
                   false,
                   "login response: FAILED! error[14, down]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryClientTest, FailedSignOnKeepsThePreviousToken) {
  server_.script_sign_ons({{SignOnReply::kAccept, "first"}, {SignOnReply::kRefuse, "", 1, "no"}});
  ASSERT_TRUE(init());
  // The refused second Init must not clear the token the first one got.
  EXPECT_FALSE(init());
  ASSERT_TRUE(query());
  EXPECT_EQ(server_.queries().back().usertoken(), "first");
}

TEST_F(QueryClientTest, RefusesMissingParametersAndMissingSignOn) {
  QueryResult own;
  // Points at a local object, so a refusal that reset or replaced the caller's pointer would be
  // caught.
  QueryResult* const untouched = &own;
  const std::map<std::string, std::string> empty;
  const std::vector<std::string> ids{"x"};

  LogTail before_sign_on;
  server_.script_sign_ons({{SignOnReply::kRefuse, "", 1, "no"}});
  EXPECT_FALSE(init());
  QueryResult* result = untouched;
  EXPECT_FALSE(client_->Query(result, 1, &params_, nullptr, &ids, "101"));
  EXPECT_EQ(result, untouched);
  // Querying after a refused sign-on fails before anything is sent.
  EXPECT_EQ(before_sign_on.count("ERROR", "query response: FAILED, please login before query"), 1);

  ASSERT_TRUE(init());
  LogTail log;
  EXPECT_FALSE(client_->Query(result, 1, nullptr, nullptr, &ids, "101"));
  EXPECT_EQ(result, untouched);
  EXPECT_FALSE(client_->Query(result, 1, &empty, nullptr, &ids, "101"));
  EXPECT_EQ(result, untouched);
  // Null and empty params are both refused, each with its own ERROR line.
  EXPECT_EQ(log.count("ERROR", "illegal query param, please check"), 2);
  // None of the three refused queries reached the server.
  EXPECT_TRUE(server_.queries().empty());
}

// One query against a scripted service: what it returns, what it keeps and what it logs.
struct PassCase {
  const char* name;
  // Appended after Init's accepted sign-on, so these answer the refreshing sign-ons.
  std::vector<SignOnReply> sign_ons;  // after the first, accepted one of Init
  std::vector<QueryPass> passes;
  bool ok;
  // Passes the server saw: two means the query was repeated after a refresh.
  size_t query_calls;
  size_t sign_on_calls;  // Init's included
  // result_ids of the final result.
  std::vector<std::string> kept;
  std::vector<std::pair<std::string, std::string>> lines;  // level, text: each logged once
  std::vector<std::string> absent;                         // no line contains these
};

QueryPass pass_of(std::vector<QueryResponse> responses,
                  grpc::StatusCode status = grpc::StatusCode::OK) {
  QueryPass pass;
  // A pass streams its responses, then ends with status, which defaults to OK.
  pass.responses = std::move(responses);
  pass.status = status;
  return pass;
}

std::vector<SignOnReply> refusals(int n) {
  // Ten identical refusals are enough to use up every refresh try.
  return std::vector<SignOnReply>(static_cast<size_t>(n), {SignOnReply::kRefuse, "", 9, "no"});
}

class QueryPassTest : public QueryClientTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(QueryPassTest, OutcomeResultAndLog) {
  const PassCase& c = GetParam();
  // Every case starts signed on with "tok-0".
  std::vector<SignOnReply> sign_ons{{SignOnReply::kAccept, "tok-0"}};
  sign_ons.insert(sign_ons.end(), c.sign_ons.begin(), c.sign_ons.end());
  server_.script_sign_ons(sign_ons);
  server_.script_queries(c.passes);
  ASSERT_TRUE(init());
  // Started after Init so that Init's own lines are not counted.
  LogTail log;

  EXPECT_EQ(query(), c.ok);
  EXPECT_EQ(server_.queries().size(), c.query_calls);
  EXPECT_EQ(server_.sign_ons().size(), c.sign_on_calls);
  EXPECT_EQ(result_ids(result_), c.kept);
  for (const auto& line : c.lines) {
    EXPECT_EQ(log.count(line.first, line.second), 1) << line.second << "\n" << log.text();
  }
  // The absent parts show that something did not happen; for example, no "[1/10]" means one
  // refresh try only.
  for (const auto& part : c.absent) EXPECT_EQ(log.count_containing(part), 0) << part;
  // A repeated pass carries the token of the refresh; the first one that of Init.
  const auto queries = server_.queries();
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries[0].usertoken(), "tok-0");
  if (queries.size() == 2) {
    // In renewal_on_the_third_try the fourth sign-on is the first unscripted one, so the repeated
    // pass is expected to carry "token-4"; it also reuses the first pass's request id.
    EXPECT_EQ(queries[1].usertoken(), "token-" + std::to_string(c.sign_on_calls));
    EXPECT_EQ(queries[1].requestid(), queries[0].requestid());
  }
}

// The error that, as the cases below show, makes the client refresh its token and repeat the pass.
QueryResponse expired() { return error_response(401401, "token expired"); }

// A 500 error does not trigger a refresh: it keeps every response and returns false. A failed call
// keeps what streamed and logs status 13. After a refresh only the repeated pass's responses are
// kept, so "a" is dropped. A second expiry ends without another refresh. Ten refused refreshes
// give 11 sign-ons, with tries logged 0/10 to 9/10.
INSTANTIATE_TEST_SUITE_P(
    Table, QueryPassTest,
    ::testing::Values(
        PassCase{"empty_stream",
                 {},
                 {pass_of({})},
                 true,
                 1,
                 1,
                 {},
                 {{"DEBUG", "query status: SUCCESS"}},
                 {"FAILED"}},
        PassCase{
            "other_error_keeps_every_response",
            {},
            {pass_of({ok_response("a"), error_response(500, "boom"), ok_response("c")})},
            false,
            1,
            1,
            {"a", "error 500", "c"},
            {{"ERROR", "query response: FAILED, error[500, boom]"}, {"ERROR", "query status: END"}},
            {"try to update token"}},
        PassCase{"error_without_context",
                 {},
                 {pass_of({QueryResponse()})},
                 false,
                 1,
                 1,
                 {"error 0"},
                 {{"ERROR", "query response: FAILED, error[0, ]"}, {"ERROR", "query status: END"}},
                 {}},
        PassCase{"call_fails_keeping_what_came",
                 {},
                 {pass_of({ok_response("a"), ok_response("b")}, grpc::StatusCode::INTERNAL)},
                 false,
                 1,
                 1,
                 {"a", "b"},
                 {{"ERROR", "query status: FAILED, error[13, scripted failure]"}},
                 {"query status: END"}},
        PassCase{"expired_token_renewed_once",
                 {},
                 {pass_of({ok_response("a"), expired()}), pass_of({ok_response("b")})},
                 true,
                 2,
                 2,
                 {"b"},
                 {{"ERROR", "query response: FAILED, error[401401, token expired]"},
                  {"DEBUG", "try to update token [0/10]"},
                  {"DEBUG", "update token SUCCESS, try to query again"},
                  {"DEBUG", "query status: SUCCESS"}},
                 {"[1/10]"}},
        PassCase{"renewal_on_the_third_try",
                 {{SignOnReply::kFailCall, "", 0, "down"}, {SignOnReply::kRefuse, "", 3, "busy"}},
                 {pass_of({expired()}), pass_of({ok_response("b")})},
                 true,
                 2,
                 4,
                 {"b"},
                 {{"DEBUG", "try to update token [0/10]"},
                  {"DEBUG", "try to update token [1/10]"},
                  {"DEBUG", "try to update token [2/10]"}},
                 {"[3/10]"}},
        PassCase{"expired_again_ends",
                 {},
                 {pass_of({expired()}), pass_of({ok_response("x"), expired()})},
                 false,
                 2,
                 2,
                 {"x", "error 401401"},
                 {{"ERROR", "query status: END"}},
                 {"[1/10]"}},
        PassCase{
            "ten_failed_renewals_end",
            refusals(10),
            {pass_of({ok_response("p"), expired()})},
            false,
            1,
            11,
            {"p", "error 401401"},
            {{"DEBUG", "try to update token [9/10]"}, {"ERROR", "update token FAILED, end query"}},
            {"[10/10]", "query status: END", "update token SUCCESS"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryClientTest, DeadServerCannotHangASignOn) {
  // A hang with no answer: Init must give up at kTestCallTimeout and log status 4, Deadline
  // Exceeded.
  server_.script_sign_ons({{SignOnReply::kHang}});
  LogTail log;
  EXPECT_FALSE(init());
  EXPECT_EQ(log.count("DEBUG", "login response: FAILED! error[4, Deadline Exceeded]"), 1)
      << log.text();
}

TEST_F(QueryClientTest, EndlessStreamEndsAtTheDeadlineKeepingItsResponses) {
  QueryPass endless = pass_of({ok_response("a"), ok_response("b")});
  // The stream sends its two responses and never ends; the query fails at the deadline but keeps
  // both.
  endless.hang = true;
  server_.script_queries({endless});
  ASSERT_TRUE(init());
  LogTail log;
  EXPECT_FALSE(query());
  EXPECT_EQ(result_ids(result_), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(log.count("ERROR", "query status: FAILED, error[4, Deadline Exceeded]"), 1)
      << log.text();
}

// A host that passes its key through ZARQ_VANTREL_ENCODE_KEY and calls init_env signs on with
// the encoded password. In a fresh process, which has no key until init_env reads one.
TEST(QueryClientInitEnv, SignOnUsesTheKeyFromTheEnvironment) {
  // The threadsafe style starts the child from a fresh run of the binary, so it has no key until
  // init_env reads the inherited variable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("ZARQ_VANTREL_ENCODE_KEY", kTestEncodeKey, 1);
  EXPECT_EXIT(
      {
        com::zarq::kvr::gateway::init_env();
        QueryTestServer server;
        server.script_sign_ons({{SignOnReply::kAccept, "tok-A"}});
        KvrQueryClient client(false, "", kTestCallTimeout);
        const bool signed_on = client.Init("u1", "password", server.address());
        std::_Exit(signed_on && server.sign_ons().size() == 1 &&
                           server.sign_ons()[0].password() == kEncodedPassword
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Unset so that the variable does not leak into later tests in this process.
  unsetenv("ZARQ_VANTREL_ENCODE_KEY");
}

// Signs on, ends sign-ons, then queries (the service answers "expired token") and signs on
// again: 0 when neither the query's token refresh nor Init started a sign-on.
int sign_on_then_end_sign_ons() {
  use_test_key();
  QueryTestServer server;
  server.script_queries({pass_of({expired()})});
  KvrQueryClient client(false, "", kTestCallTimeout);
  const bool signed_on = client.Init("u1", "password", server.address());
  // Ended before the query, so the expired-token answer must not start a refreshing sign-on, and
  // the later Init must fail without reaching the server.
  query::end_query_sign_ons();
  const std::map<std::string, std::string> params{{"type", "basic"}};
  QueryResult* result = nullptr;
  const bool queried = client.Query(result, 1001, &params, nullptr, nullptr, "101");
  client.ReleaseQueryResult(result);
  const bool signed_on_again = client.Init("u1", "password", server.address());
  // One sign-on and one query in total means neither the refresh nor the second Init reached the
  // server.
  return signed_on && !queried && !signed_on_again && server.sign_ons().size() == 1 &&
                 server.queries().size() == 1
             ? 0
             : 1;
}

// Once sign-ons have ended (a host's exit), none starts. In a fresh process, since the end is
// for good.
TEST(QueryClientSignOnsEnded, NoSignOnStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Run in a child because ending sign-ons is for good and would break every later test here.
  EXPECT_EXIT(std::_Exit(sign_on_then_end_sign_ons()), ::testing::ExitedWithCode(0), "");
}

TEST(QueryClientNoServer, SignOnToAClosedPortFails) {
  std::string address;
  {
    // Destroyed at the end of the block, so its port no longer answers.
    QueryTestServer gone;
    address = gone.address();
  }
  use_test_key();
  KvrQueryClient client(false, "", kTestCallTimeout);
  LogTail log;
  EXPECT_FALSE(client.Init("u1", "password", address));
  // Only the code is fixed; the message after it is not, hence a prefix match.
  EXPECT_EQ(log.count_containing("login response: FAILED! error[14, "), 1) << log.text();
}

// A query whose token expired, and whose refreshing sign-on is answered only after another
// Init signed the client on anew (to another service, as another account): the repeated pass
// goes over the refreshed sign-on, and the refresh leaves the newer sign-on the client's, so the
// next query goes over that one.
TEST_F(QueryClientTest, ATokenRefreshReplacesNoNewerSignOn) {
  QueryTestServer newer;
  std::promise<void> answer;
  SignOnReply refreshed{SignOnReply::kAccept, "tok-refreshed"};
  // The server holds this accepted reply until the promise is set.
  refreshed.answer_when = answer.get_future().share();
  server_.script_sign_ons({{SignOnReply::kAccept, "tok-0"}, refreshed});
  server_.script_queries({pass_of({expired()}), pass_of({ok_response("a")})});
  ASSERT_TRUE(init());
  bool refreshed_query = false;
  std::thread querying([&] { refreshed_query = query({"a"}); });
  // Waits up to about ten seconds for the refreshing sign-on to reach the server before the client
  // signs on anew.
  for (int i = 0; i < 1000 && server_.sign_ons().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Signs on as u2 to the other service while the refresh is still unanswered.
  const bool signed_on_anew = client_->Init("u2", "password", newer.address());
  answer.set_value();
  querying.join();
  ASSERT_TRUE(signed_on_anew);
  EXPECT_TRUE(refreshed_query);
  EXPECT_EQ(result_ids(result_), std::vector<std::string>{"a"});
  ASSERT_EQ(server_.queries().size(), 2u);
  // The repeated pass went to server_ with the refreshed token.
  EXPECT_EQ(server_.queries()[1].usertoken(), "tok-refreshed");

  // Frees the previous result and sets result_ back to null before the next query.
  client_->ReleaseQueryResult(result_);
  ASSERT_TRUE(query({"b"}));
  // The newer sign-on stays the client's, so the next query reaches newer as u2 and server_ sees
  // none.
  EXPECT_EQ(server_.queries().size(), 2u);
  ASSERT_EQ(newer.queries().size(), 1u);
  EXPECT_EQ(newer.queries()[0].useraccount(), "u2");
}

// Four threads share one client; each signs on again and queries ids unique to its thread and
// round, so mixed-up results would show.
TEST_F(QueryClientTest, ConcurrentCallersGetTheirOwnResults) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 15;
  std::vector<std::thread> threads;
  std::vector<int> good(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::vector<std::string> ids{"t" + std::to_string(t), "r" + std::to_string(round)};
        QueryResult* result = nullptr;
        const bool ok = client_->Init("u1", "password", server_.address()) &&
                        client_->Query(result, 1, &params_, nullptr, &ids, "101");
        // A round counts only if it succeeded with exactly its own ids.
        if (ok && result_ids(result) == ids) ++good[static_cast<size_t>(t)];
        client_->ReleaseQueryResult(result);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, std::vector<int>(kThreads, kRounds));
}

// Two users of the factory's one client on two threads, each signing on to its own service
// with its own account and querying there, some queries answered that the token expired. The
// client holds one sign-on at a time, so a query may go over the other user's, but over one
// whole: each service sees only its own account, each query with a token that service gave,
// the refreshing sign-on and the repeated pass included.
TEST(QueryClientFactoryUsers, EachQueryGoesOverOneSignOnWhole) {
  use_test_key();
  constexpr int kRounds = 150;
  const std::vector<std::string> users{"a", "b"};
  std::vector<std::unique_ptr<QueryTestServer>> servers;
  for (const std::string& user : users) {
    servers.push_back(std::make_unique<QueryTestServer>());
    // Distinct token prefixes let each server tell whose token a query carried.
    servers.back()->set_token_prefix(user + "-");
    std::vector<QueryPass> passes;
    for (int round = 0; round < kRounds; ++round) {
      // Rounds 0, 10, ..., 140, fifteen of the 150, answer with an expired token and force
      // refreshing sign-ons.
      passes.push_back(pass_of({round % 10 == 0 ? expired() : ok_response("x")}));
    }
    servers.back()->script_queries(passes);
  }
  std::vector<int> failed(users.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < users.size(); ++i) {
    threads.emplace_back([&, i] {
      const std::map<std::string, std::string> params{{"k", "v"}};
      for (int round = 0; round < kRounds; ++round) {
        query::QueryClientInterface* client =
            query::QueryClientFactory::Instance().CreateClient(false, "");
        QueryResult* result = nullptr;
        if (client == nullptr || !client->Init(users[i], "password", servers[i]->address()) ||
            !client->Query(result, 1, &params, nullptr, nullptr, "101")) {
          ++failed[i];
        }
        if (client != nullptr) client->ReleaseQueryResult(result);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed, std::vector<int>(users.size(), 0));
  for (size_t i = 0; i < users.size(); ++i) {
    int strays = 0;
    // A sign-on from the other user is a stray.
    for (const auto& sign_on : servers[i]->sign_ons()) strays += sign_on.username() != users[i];
    const auto queries = servers[i]->queries();
    for (const auto& query : queries) {
      // rfind from position 0 tests for a prefix: a query with the wrong account or a token not
      // issued by this server is a stray.
      strays += query.useraccount() != users[i] || query.usertoken().rfind(users[i] + "-", 0) != 0;
    }
    EXPECT_EQ(strays, 0) << users[i] << ": of " << queries.size() << " queries";
  }
}

TEST_F(QueryClientTest, ReleaseFreesAndClearsAndIgnoresNull) {
  ASSERT_TRUE(init());
  ASSERT_TRUE(query({"a", "b"}));
  ASSERT_NE(result_, nullptr);
  client_->ReleaseQueryResult(result_);
  EXPECT_EQ(result_, nullptr);
  // A second release with a null pointer must leave it null.
  client_->ReleaseQueryResult(result_);
  EXPECT_EQ(result_, nullptr);
}

TEST_F(QueryClientTest, NoSecretReachesTheLog) {
  const std::string password = "pw-Secret-4711";
  // Both tokens contain "tok-Secret", so one search covers Init's token and the refresh's.
  server_.script_sign_ons(
      {{SignOnReply::kAccept, "tok-Secret-1"}, {SignOnReply::kAccept, "tok-Secret-2"}});
  // The expired first pass drives the refresh path, so its log lines are checked as well.
  server_.script_queries({pass_of({expired()}), pass_of({ok_response("a")})});
  LogTail log;
  ASSERT_TRUE(init(password));
  ASSERT_TRUE(query());
  // Too long to encode: an empty password goes out and the refusal line shows only a length.
  const std::string long_password(496, 'z');
  client_->Init("u1", long_password, server_.address());
  EXPECT_EQ(server_.sign_ons().back().password(), "");
  // The log line masks the data and shows only a length.
  EXPECT_EQ(log.count("DEBUG", "invalid encoding data[******] len[512]"), 1);

  const std::string text = log.text();
  // Guards against passing with an empty log.
  ASSERT_FALSE(text.empty());
  for (const std::string& secret :
       {password, std::string("tok-Secret"), long_password, server_.sign_ons()[0].password()}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace kvr_test
