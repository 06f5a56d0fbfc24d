// Logins over loopback against the test gateway: the discovery exchange over TLS, the data
// login with the token, direct logins, and every way a login can fail, each reported once.
#include <thread>

#include "kvr_gateway/error_code.h"
#include "platform/host.h"
#include "session/session_test_support.h"

namespace {

using namespace kvr_test;

// Takes options by value and appends to that copy, so the caller's base list is left unchanged.
std::vector<std::string> with(std::vector<std::string> options,
                              const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// A frame the client made: class 1001, app 101, message id = sending time = interaction id,
// sender "<host>_<pid>".
void expect_session_header(const std::string& request) {
  // An ASSERT in a void helper returns only from the helper, and the calling test goes on.
  ASSERT_FALSE(request.empty());
  EXPECT_EQ(field(request, "class"), "1001") << request;
  EXPECT_EQ(field(request, "app"), "101") << request;
  EXPECT_EQ(field(request, "id"), field(request, "time")) << request;
  EXPECT_EQ(field(request, "interaction"), field(request, "time")) << request;
  // The expected sender is the host name cut to 63 characters, an underscore, then the process id.
  EXPECT_EQ(field(request, "sender"), gw::platform::host_name().substr(0, 63) + "_" +
                                          std::to_string(gw::platform::process_id()))
      << request;
}

struct CredentialCase {
  const char* name;
  bool is_token;
  int discovery_login_type;
  const char* credential;
};

class DiscoveryLoginTest : public SessionTest,
                           public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(DiscoveryLoginTest, DiscoveryOverTlsThenTokenLoginToTheDataServer) {
  const CredentialCase& c = GetParam();
  // A token goes on the wire as it is. A password is hex-encoded, as the checks below expect.
  const std::string secret = c.is_token ? "third-party-token" : kTestPassword;
  // The discovery server answers the TLS login with data server d1 and token tok-1. d1 accepts
  // only a login carrying that token, then serves.
  TestGateway gateway(with(tls_options(), {"--server", "disc:tls:discovery-login=d1/tok-1",
                                           "--server", "d1:plain:data-login=tok-1,serve"}));
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(true);

  ASSERT_EQ(session->LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), "alice", secret,
                                             c.is_token),
            0);

  // wait_event returns the matching event line, or an empty string if none comes within the wait.
  EXPECT_NE(gateway.wait_event("tls-accepted disc"), "");
  const std::string discovery_request = gateway.wait_event("request disc");
  expect_session_header(discovery_request);
  EXPECT_EQ(field(discovery_request, "type"), "11");
  EXPECT_EQ(field(discovery_request, "trace"), "");
  const std::string discovery_login = gateway.wait_event("login disc");
  EXPECT_EQ(field(discovery_login, "type"), std::to_string(c.discovery_login_type));
  EXPECT_EQ(field(discovery_login, "user"), "alice");
  EXPECT_EQ(field(discovery_login, "cred"), c.credential);
  EXPECT_EQ(field(discovery_login, "secret"), c.is_token ? secret : gw::encode_to_hex(secret));
  EXPECT_EQ(field(discovery_login, "app"), "101");
  EXPECT_EQ(field(discovery_login, "version"), gw::get_dll_version());
  // The discovery login must name a single credential kind, never both.
  EXPECT_EQ(discovery_login.find("both-credentials"), std::string::npos);

  // The data login goes over plain TCP with the discovery token and the discovery trace id.
  const std::string data_request = gateway.wait_event("request d1");
  expect_session_header(data_request);
  // The data request's trace id is the discovery server's name joined to the client port that
  // server saw. This ties the data login to its discovery exchange.
  EXPECT_EQ(field(data_request, "trace"), "disc-" + peer_port(discovery_login));
  const std::string data_login = gateway.wait_event("login d1");
  EXPECT_EQ(field(data_login, "type"), "3");
  EXPECT_EQ(field(data_login, "cred"), "uwt");
  EXPECT_EQ(field(data_login, "secret"), "tok-1");
  EXPECT_EQ(field(data_login, "user"), "alice");
  // d1 is reached over plain TCP, so no TLS accept may show up on it even within a short wait.
  EXPECT_TRUE(gateway.wait_event("tls-accepted d1", 100ms).empty());

  EXPECT_EQ(handle_.count("success"), 1);
  EXPECT_EQ(handle_.count("failed"), 0);
  // A successful login bumps the owner's redo counter exactly once. The failure cases below expect
  // it to stay 0.
  EXPECT_EQ(owner_.redo_count, 1);
  EXPECT_TRUE(session->heartbeat_thread_start());
  EXPECT_TRUE(session->message_thread_start());
  EXPECT_EQ(logged("Expiry Date: 20991231"), 1);

  // Later frames carry the data server's trace id.
  const std::string heartbeat = gateway.wait_event("request d1");
  EXPECT_EQ(field(heartbeat, "type"), "1");
  EXPECT_EQ(field(heartbeat, "trace"), "d1-" + peer_port(data_login));

  // Closing stops both session threads and closes the data connection, which the gateway sees as
  // end of file.
  session->Close();
  EXPECT_FALSE(session->heartbeat_thread_start());
  EXPECT_FALSE(session->message_thread_start());
  EXPECT_NE(gateway.wait_event("eof d1"), "");
  // Neither the secret, its encoded form nor the token ever reaches the log.
  EXPECT_EQ(logged(secret), 0);
  EXPECT_EQ(logged(gw::encode_to_hex(secret)), 0);
  EXPECT_EQ(logged("tok-1"), 0);
}

INSTANTIATE_TEST_SUITE_P(Credentials, DiscoveryLoginTest,
                         ::testing::Values(CredentialCase{"password", false, 1, "uwp"},
                                           CredentialCase{"token", true, 2, "uwt"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  const char* discovery;  // the discovery server, "disc:KIND[:SCRIPT]"
  const char* data;       // the script of data server d1
  int result;
  int reported_code;          // given to OnLoginFailed; 0 means the result itself
  const char* reported_text;  // UTF-8; null means the library's text of the code
};

class DiscoveryFailureTest : public SessionTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DiscoveryFailureTest, ReportedOnceWithItsCode) {
  const FailureCase& c = GetParam();
  TestGateway gateway(with(
      tls_options(), {"--server", c.discovery, "--server", std::string("d1:plain:") + c.data}));
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(true);

  EXPECT_EQ(
      session->LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), "alice", "pw", false),
      c.result);

  // A reported_code of 0 means the handler receives the result code itself, and a null text means
  // the library's own text for that code. For example, "refused" returns ERR_LOGIN_REFUSED, but
  // the handler gets the server's code 7 and its text converted to GB2312.
  const int code = c.reported_code != 0 ? c.reported_code : c.result;
  const std::string text = c.reported_text != nullptr ? gw::utf8_to_gb2312(c.reported_text)
                                                      : gw::get_error_code_value(code);
  const auto calls = handle_.calls();
  // Exactly one callback: each failure is reported once, never as a failure followed by a retry
  // report.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "failed");
  EXPECT_EQ(calls[0].code, code);
  EXPECT_EQ(calls[0].text, text);
  EXPECT_FALSE(session->heartbeat_thread_start());
  EXPECT_FALSE(session->message_thread_start());
  EXPECT_EQ(owner_.redo_count, 0);
}

// Several replies end as ERR_NO_SERVER: an empty token, an empty server list, or a list whose only
// entries have ports 0 or 65536. A data server that rejects the token passes its own code and text
// (401) to the handler, while the call returns ERR_LOGIN_REFUSED.
INSTANTIATE_TEST_SUITE_P(
    Replies, DiscoveryFailureTest,
    ::testing::Values(FailureCase{"refused", "disc:tls:login-refuse=7/密码错误", "silent",
                                  gw::ERR_LOGIN_REFUSED, 7, "密码错误"},
                      FailureCase{"discovery_failed", "disc:tls:discovery-fail=9/no service here",
                                  "silent", gw::ERR_DISCOVERY_FAILED, 9, "no service here"},
                      FailureCase{"no_server_part", "disc:tls:discovery-no-list", "silent",
                                  gw::ERR_INVALID_LOGIN_RESPONSE, 0, nullptr},
                      FailureCase{"heartbeat_in_place_of_the_reply",
                                  "disc:tls:read-login,server-heartbeat", "silent",
                                  gw::ERR_INVALID_LOGIN_RESPONSE, 0, nullptr},
                      FailureCase{"empty_token", "disc:tls:discovery-login=d1/", "silent",
                                  gw::ERR_NO_SERVER, 0, nullptr},
                      FailureCase{"no_usable_server",
                                  "disc:tls:discovery-login=@d1+127.0.0.1@0+127.0.0.1@65536/tok",
                                  "silent", gw::ERR_NO_SERVER, 0, nullptr},
                      FailureCase{"no_servers", "disc:tls:discovery-login=/tok", "silent",
                                  gw::ERR_NO_SERVER, 0, nullptr},
                      FailureCase{"no_reply", "disc:tls:read-login,silent", "silent",
                                  gw::ERR_RECV_TIMEOUT, 0, nullptr},
                      FailureCase{"discovery_unreachable", "disc:refuse", "silent",
                                  gw::ERR_ALL_SERVERS_LOGIN_FAILED, 0, nullptr},
                      FailureCase{"data_login_refused", "disc:tls:discovery-login=d1/tok-1",
                                  "data-login=another-token", gw::ERR_LOGIN_REFUSED, 401,
                                  "token mismatch"},
                      FailureCase{"data_reply_is_a_heartbeat", "disc:tls:discovery-login=d1/tok-1",
                                  "read-login,server-heartbeat,silent",
                                  gw::ERR_INVALID_LOGIN_RESPONSE, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, DiscoveryServerWithAnUntrustedCertificateIsNeverSentTheLogin) {
  tls_options();  // this process trusts the session CA, not the one below
  const auto stranger = TestIdentity::make_ca("stranger-ca");
  // The gateway presents a certificate signed by a different CA. Verification fails during the
  // handshake, so the login frame is never sent and the gateway logs no "login disc" event.
  TestGateway gateway(with(
      kvr_test::tls_options(dir_, TestIdentity::make_server(stranger, "gateway", "IP:127.0.0.1"),
                            "stranger"),
      {"--server", "disc:tls:discovery-login=d1/tok", "--server", "d1:plain:data-login,serve"}));
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(true);
  EXPECT_EQ(session->LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), "u", "pw", false),
            gw::ERR_SSL_VERIFY);
  const auto calls = handle_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, gw::ERR_SSL_VERIFY);
  EXPECT_NE(gateway.wait_event("tls-failed disc"), "");
  EXPECT_EQ(count_events(gateway, "login disc"), 0);
}

TEST_F(SessionTest, DiscoveryRefusalIsLoggedConvertedToGb2312) {
  TestGateway gateway(with(tls_options(), {"--server", "disc:tls:login-refuse=7/密码错误"}));
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(true);
  EXPECT_EQ(session->LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), "u", "pw", false),
            gw::ERR_LOGIN_REFUSED);
  // The server code and the refusal text appear together on one log line, with the text converted
  // from UTF-8 to GB2312.
  EXPECT_EQ(logged("server reply: login failed, code=7," + gw::utf8_to_gb2312("密码错误")), 1);
}

struct DirectCase {
  const char* name;
  bool is_token;
  const char* credential;
};

class DirectLoginTest : public SessionTest, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(DirectLoginTest, LogsInToTheGivenDataServers) {
  const DirectCase& c = GetParam();
  // r1 refuses connections, so a direct login must move on to d1, the next server in the order
  // they were added.
  TestGateway gateway({"--server", "r1:refuse", "--server", "d1:plain:data-login,serve"});
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("r1")), 0);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);

  const int ret = c.is_token ? session->LoginByToken("bob", "tok-9") : session->Login("bob", "pw");
  ASSERT_EQ(ret, 0);
  const std::string login = gateway.wait_event("login d1");
  EXPECT_EQ(field(login, "type"), "3");
  EXPECT_EQ(field(login, "cred"), c.credential);
  EXPECT_EQ(field(login, "secret"), c.is_token ? "tok-9" : gw::encode_to_hex("pw"));
  EXPECT_EQ(handle_.count("success"), 1);
  EXPECT_EQ(handle_.count("failed"), 0);
  EXPECT_TRUE(session->heartbeat_thread_start());
  EXPECT_FALSE(session->use_discovery_service());
}

INSTANTIATE_TEST_SUITE_P(Credentials, DirectLoginTest,
                         ::testing::Values(DirectCase{"password", false, "uwp"},
                                           DirectCase{"token", true, "uwt"}),
                         [](const auto& info) { return std::string(info.param.name); });

// AddServerInfo rejects an empty ip and the ports 0 and 65536. CheckLoginInput rejects an empty
// user name.
TEST_F(SessionTest, DataServerInputIsChecked) {
  auto session = make_session(false);
  EXPECT_EQ(session->AddServerInfo("", 9000), gw::ERR_INVALID_IP);
  EXPECT_EQ(session->AddServerInfo("127.0.0.1", 0), gw::ERR_INVALID_PORT);
  EXPECT_EQ(session->AddServerInfo("127.0.0.1", 65536), gw::ERR_INVALID_PORT);
  EXPECT_EQ(session->CheckLoginInput("127.0.0.1", 9000, "", "pw"), gw::ERR_INVALID_USER);
  EXPECT_EQ(session->CheckLoginInput("127.0.0.1", 9000, "u", "pw"), 0);
  // No server at all: the connect fails, reported once.
  EXPECT_EQ(session->Login("u", "pw"), gw::ERR_ALL_SERVERS_LOGIN_FAILED);
  ASSERT_EQ(handle_.count("failed"), 1);
  EXPECT_EQ(handle_.calls()[0].code, gw::ERR_ALL_SERVERS_LOGIN_FAILED);
}

TEST_F(SessionTest, LoginWhileAnotherRunsFailsAtOnce) {
  // A short reply wait makes the first login end with ERR_RECV_TIMEOUT soon after the checks
  // below. The property is process-wide and is set before the session exists.
  ASSERT_EQ(gw::set_int_property_value("recv_wait_timeout", 3), 0);
  TestGateway gateway({"--server", "d1:plain:read-login,silent"});
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(false);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);

  int first = 1;
  std::thread login([&] { first = session->Login("u", "pw"); });
  // Waiting for the gateway to see the login ensures the first login already holds the session
  // lock before the other calls are tried.
  ASSERT_NE(gateway.wait_event("login d1"), "");  // the first login now waits for its reply
  EXPECT_EQ(session->LoginByToken("u", "tok"), gw::ERR_LOCK_FAILED);
  EXPECT_EQ(session->LoginByServiceDiscovery("127.0.0.1", 1, "u", "pw", false),
            gw::ERR_LOCK_FAILED);
  // So are a login's steps on the network, which would send on its connection and take its reply.
  EXPECT_EQ(session->SendLoginMsgAndWaitReply("u", "pw", false, false), gw::ERR_LOCK_FAILED);
  std::string text;
  EXPECT_EQ(session->ReceiveLoginReplyAndParse(0, false, text), gw::ERR_LOCK_FAILED);
  login.join();
  EXPECT_EQ(first, gw::ERR_RECV_TIMEOUT);

  // Only the two login entry points report ERR_LOCK_FAILED through the handler. The two step
  // methods return it without a callback, so three calls in all, with the timeout last.
  std::vector<int> codes;
  for (const auto& call : handle_.calls()) codes.push_back(call.code);
  EXPECT_EQ(codes,
            (std::vector<int>{gw::ERR_LOCK_FAILED, gw::ERR_LOCK_FAILED, gw::ERR_RECV_TIMEOUT}));
}

// A failed discovery login, refused or never answered, leaves the data servers (and the token:
// LoginAgainTest) it would have replaced: what a running session's relogin uses to log in again.
TEST_F(SessionTest, AFailedDiscoveryLeavesTheDataServersAsTheyWere) {
  // disc hands out d1 with token tok-1. no refuses the login, and mute reads the login and never
  // answers.
  TestGateway gateway(with(
      tls_options(),
      {"--server", "disc:tls:discovery-login=d1/tok-1", "--server", "no:tls:login-refuse=3/no",
       "--server", "mute:tls:read-login,silent", "--server", "d1:plain:data-login=tok-1,serve"}));
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(true);
  // This first discovery succeeds and records d1 as the data server with its token, which the
  // later LoginByToken relies on.
  ASSERT_EQ(session->GetServerInfoFromServiceDiscovery("127.0.0.1", gateway.port("disc"), "u",
                                                       kTestPassword, false),
            0);
  EXPECT_EQ(session->LoginByServiceDiscovery("127.0.0.1", gateway.port("no"), "u", "pw", false),
            gw::ERR_LOGIN_REFUSED);
  EXPECT_EQ(session->GetServerInfoFromServiceDiscovery("127.0.0.1", gateway.port("mute"), "u", "pw",
                                                       false),
            gw::ERR_RECV_TIMEOUT);
  // The server the first discovery handed out.
  EXPECT_EQ(session->LoginByToken("u", "tok-1"), 0);
  EXPECT_EQ(field(gateway.wait_event("login d1"), "secret"), "tok-1");
}

struct NodeAutoCase {
  const char* name;
  bool node_auto;
  bool preset;  // the discovery server registered as a preset ip
  bool tries_other_ip;
  const char* line;
};

class NodeAutoTest : public SessionTest, public ::testing::WithParamInterface<NodeAutoCase> {};

TEST_P(NodeAutoTest, ChoosesTheDataServers) {
  const NodeAutoCase& c = GetParam();
  // node_auto is a process-wide property and is set before the session is made.
  ASSERT_EQ(gw::set_int_property_value("node_auto", c.node_auto ? 1 : 0), 0);
  TestGateway gateway(with(tls_options(), {"--server", "disc:tls:discovery-login=127.0.0.2@d1+d1/t",
                                           "--server", "d1:plain:data-login,serve"}));
  ASSERT_TRUE(gateway.ready());
  auto session = make_session(true);
  if (c.preset) session->setBackupDiscoveryService("127.0.0.1", gateway.port("disc"), {}, {});

  ASSERT_EQ(session->LoginByServiceDiscovery("127.0.0.1", gateway.port("disc"), "u", "pw", false),
            0);
  const std::string other = "create stream to [127.0.0.2:" + std::to_string(gateway.port("d1"));
  EXPECT_EQ(logged(other), c.tries_other_ip ? 1 : 0);
  EXPECT_EQ(logged(c.line), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Switch, NodeAutoTest,
    ::testing::Values(NodeAutoCase{"on", true, true, true, "login discovery service successfully!"},
                      NodeAutoCase{"off_matching_preset", false, true, false,
                                   "match 1 data server ip"},
                      NodeAutoCase{"off_without_presets", false, false, true,
                                   "all preset ips are access denied, set to normal ips"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, MessageBuildersFillTheHeader) {
  auto session = make_session(false);
  // Two headers are taken in a row from one session so that the strictly increasing sending time
  // can be checked.
  std::unique_ptr<gw::NetWrapper::MessageHeader> first(session->CreateMessageHeader(2001));
  std::unique_ptr<gw::NetWrapper::MessageHeader> second(session->CreateMessageHeader(2001));
  std::unique_ptr<gw::NetWrapper::MessageBody> body(session->CreateMessageBody(
      com::zarq::kvr::vantrel::model::MD_SUBSCRIBE_REQUEST, second->sendingtime()));
  EXPECT_EQ(second->apptype(), 101);
  EXPECT_EQ(second->messageclassification(), 2001);
  EXPECT_EQ(second->messageid(), second->sendingtime());
  EXPECT_GT(second->sendingtime(), first->sendingtime());  // unique within the process
  EXPECT_TRUE(second->targetid().empty());
  EXPECT_TRUE(second->traceid().empty());
  EXPECT_EQ(body->type(), com::zarq::kvr::vantrel::model::MD_SUBSCRIBE_REQUEST);
  EXPECT_EQ(body->interactionid(), second->sendingtime());
  // The id joins the header's sender id, an underscore and the given number.
  EXPECT_EQ(session->CreateMessageIdFromSenderId(42), second->senderid() + "_42");
}

}  // namespace
