// What a host ends waits for what it started: a session destroyed while another thread's login is
// inside its callbacks (which still learns how the session was made) or another of its calls is
// under way, a session destroyed inside its own callback, a Close beside another thread's end of
// the client, a client destroyed inside its own callback, a fork inside a login's callback; and
// the typed subscribes reach a subclass's Subscribe.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/client_test_support.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/client_lease.h"
#include "kvr_gateway/net_wrapper.h"
#include "support/bounded_wait.h"
#include "support/child_environment.h"
#include "support/log_capture.h"
#include "support/proc_entries.h"
#include "support/sanitizer_build.h"

namespace kvr_test {
namespace {

constexpr auto kBound = 15s;

// A callback that the test holds for a while: it says when it began, and whether it has left.
struct HeldCallback {
  std::promise<void> entered;
  std::atomic<bool> left{false};
  std::atomic<int> calls{0};

  // Runs the hold on the first call only.
  void Hold(std::chrono::milliseconds length) {
    if (++calls != 1) return;
    entered.set_value();
    std::this_thread::sleep_for(length);
    left = true;
  }
};

class HostEndTest : public ClientTest {
 protected:
  void TearDown() override {
    mallopt(M_PERTURB, 0);
    gw::ClientFactory::Uninstance();
  }
};

// A session that the host made, destroyed while another thread's login is inside the session's
// OnLoginSuccess or OnLoginFailed: the destructor returns only once that login has left the
// session, its callback and what it does after included. Freed memory is filled with a pattern,
// so a login going on with a freed session breaks a plain build too.
struct SessionCase {
  const char* name;
  std::string script;
  bool succeeds;
};

void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }

class SessionEndTest : public HostEndTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionEndTest, TheSessionsEndWaitsForALoginInsideItsCallback) {
  const SessionCase& c = GetParam();
  auto gateway = start_data_server(c.script);
  struct Handle : gw::MessageHandle {
    HeldCallback held;
    void OnLoginSuccess() override { held.Hold(1s); }
    void OnLoginFailed(int, const std::string&) override { held.Hold(1s); }
  } handle;
  mallopt(M_PERTURB, 165);
  auto* session = new gw::NetWrapper(false);
  session->SetHandle(&handle);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);

  auto login = std::async(std::launch::async, [session] { return session->Login("user", "pw"); });
  auto entered = handle.held.entered.get_future();
  ready_or_exit(entered, kBound, "the login's callback");
  auto destroyed = std::async(std::launch::async, [session] { delete session; });
  ready_or_exit(destroyed, kBound, "the session's destructor");
  EXPECT_TRUE(handle.held.left) << "the session was destroyed while a login was in its callback";
  ready_or_exit(login, kBound, "the login");
  const int ret = login.get();
  if (c.succeeds) {
    EXPECT_EQ(ret, gw::ERR_CLIENT_QUITTING) << "the login went on with an ended session";
  } else {
    EXPECT_NE(ret, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Callbacks, SessionEndTest,
                         ::testing::Values(SessionCase{"OnLoginSuccess", data_script(""), true},
                                           SessionCase{"OnLoginFailed", "login-refuse=401/refused",
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A session made with TLS, ended while a login is inside its OnLoginSuccess: once its end has
// begun it refuses every call, but still answers that it was made with TLS, and a refused
// PrepareLoginRequestMessage leaves the caller's frame as it was.
TEST_F(HostEndTest, ASessionBeingEndedAnswersAsItWasMade) {
  auto gateway = start_data_server(data_script(""));
  struct Handle : gw::MessageHandle {
    gw::NetWrapper* session = nullptr;
    std::promise<void> entered;
    bool refused = false;
    bool ssl = false;
    int prepared = 0;
    bool frame_kept = false;
    void OnLoginSuccess() override {
      entered.set_value();
      // The end has begun once the session refuses a call (an empty address before).
      for (int i = 0; i < 10000 && !refused; ++i) {
        refused = session->AddServerInfo("", 1) == gw::ERR_CLIENT_QUITTING;
        if (!refused) std::this_thread::sleep_for(1ms);
      }
      ssl = session->using_ssl();
      auto frame = std::make_unique<gw::VantrelMessage>(true);
      gw::VantrelMessage* out = frame.get();
      prepared = session->PrepareLoginRequestMessage("user", "pw", false, false, out);
      frame_kept = out == frame.get();
    }
  } handle;
  auto* session = new gw::NetWrapper(true);
  handle.session = session;
  session->SetHandle(&handle);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  auto login = std::async(std::launch::async, [session] { return session->Login("user", "pw"); });
  auto entered = handle.entered.get_future();
  ready_or_exit(entered, kBound, "the login's callback");
  auto destroyed = std::async(std::launch::async, [session] { delete session; });
  ready_or_exit(destroyed, kBound, "the session's destructor");
  ready_or_exit(login, kBound, "the login");
  ASSERT_TRUE(handle.refused) << "the session's end did not begin";
  EXPECT_TRUE(handle.ssl) << "a session made with TLS being ended answered that it was not";
  EXPECT_EQ(handle.prepared, gw::ERR_CLIENT_QUITTING);
  EXPECT_TRUE(handle.frame_kept) << "a refused PrepareLoginRequestMessage touched the frame";
}

// A session that the host made, destroyed on one thread while another thread's call of it is
// under way, held where that call waits: a login for the server's reply, a send behind a frame
// the server does not read, a Close for the heartbeat thread inside a held callback. The
// destructor ends the waits it can (the first three), waits for the call to leave the session,
// and frees nothing under it: freed memory is filled with a pattern, which a call going on in a
// freed session meets (AddressSanitizer tells each such use in the sanitizer build); a Close
// held by a callback returns before the destructor does.
struct CallCase {
  const char* name;
  std::string script;  // the data server's, ';' between its connections
  // Puts the call under way, on the thread the test gave it, with a frame bigger than the
  // socket's buffers hold; the session is logged in first when `logged_in`.
  std::function<int(gw::NetWrapper&, const gw::VantrelMessage&)> call;
  bool logged_in;
  // Held on its second call: the relogin's, on the heartbeat thread.
  bool hold_relogin;
};

void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

// A frame of `bytes` bytes or more.
std::unique_ptr<gw::VantrelMessage> big_frame(gw::NetWrapper& session, size_t bytes) {
  auto frame = std::make_unique<gw::VantrelMessage>(true);
  frame->set_message_header(session.CreateMessageHeader(1001));
  auto* body = session.CreateMessageBody(model::MD_SUBSCRIBE_REQUEST, 1);
  body->mutable_mdsubscriberequest()->mutable_subscribebyid()->add_subscribebyiddetails()
      ->set_zarqsecurityid(std::string(bytes, 'x'));
  frame->set_message_body(body);
  frame->set_header_length(static_cast<int>(frame->header()->ByteSizeLong()));
  frame->set_message_length(frame->length());
  return frame;
}

// Sends a frame bigger than the socket's buffers hold to a server that reads nothing: the send
// waits (for its time-out, or the session's end).
int send_stuck(gw::NetWrapper& session, const gw::VantrelMessage& big) {
  return session.SendKvrMessage(&big, 10, false);
}

class SessionEndBesideACallTest : public HostEndTest,
                                  public ::testing::WithParamInterface<CallCase> {};

TEST_P(SessionEndBesideACallTest, TheSessionsEndWaitsForTheCall) {
  const CallCase& c = GetParam();
  ASSERT_EQ(gw::set_int_property_value("send_wait_timeout", 10), 0);
  ASSERT_EQ(gw::set_int_property_value("recv_wait_timeout", 10), 0);
  ASSERT_EQ(gw::set_int_property_value("server_heartbeat_timeout", 60), 0);
  auto gateway = start_data_server(c.script);
  struct Handle : gw::MessageHandle {
    HeldCallback held;
    std::atomic<int> successes{0};
    bool hold_relogin = false;
    void OnLoginSuccess() override {
      if (++successes == 2 && hold_relogin) held.Hold(1500ms);
    }
  } handle;
  handle.hold_relogin = c.hold_relogin;
  mallopt(M_PERTURB, 165);
  auto* session = new gw::NetWrapper(false);
  session->SetHandle(&handle);
  ASSERT_EQ(session->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  if (c.logged_in) ASSERT_EQ(session->Login("user", "pw"), 0);
  if (c.hold_relogin) {
    auto entered = handle.held.entered.get_future();
    ready_or_exit(entered, kBound, "the relogin's callback");
  }
  // Made before any call of the test's own: no call of it is under way when the end begins but
  // the one the case puts there.
  const auto big = big_frame(*session, 30 << 20);
  // The heartbeat waits behind a frame on another thread.
  std::future<int> ahead;
  if (std::string(c.name) == "SendHeartbeat") {
    ahead = std::async(std::launch::async, [&] { return send_stuck(*session, *big); });
  }
  // A call that returned at once (a heartbeat ahead of that frame on a busy machine) is made
  // again, until one is under way.
  std::future<int> call;
  for (int i = 0; i < 20 && (!call.valid() || call.wait_for(0s) == std::future_status::ready);
       ++i) {
    call = std::async(std::launch::async, [&] { return c.call(*session, *big); });
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_EQ(call.wait_for(0s), std::future_status::timeout) << "the call was not under way";
  auto destroyed = std::async(std::launch::async, [session] { delete session; });
  ready_or_exit(destroyed, kBound, "the session's destructor");
  // The Close waits for the relogin's callback, which the destructor cannot cut short.
  if (c.hold_relogin) {
    EXPECT_TRUE(handle.held.left) << "the session was destroyed while its Close was under way";
  }
  ready_or_exit(call, kBound, "the call");
  if (ahead.valid()) ready_or_exit(ahead, kBound, "the frame ahead");
  // The calls that return a code were ended by the session's end.
  if (!c.hold_relogin) EXPECT_NE(call.get(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SessionEndBesideACallTest,
    ::testing::Values(
        CallCase{"Login", "silent",
                 [](gw::NetWrapper& s, const gw::VantrelMessage&) { return s.Login("user", "pw"); },
                 false, false},
        CallCase{"SendKvrMessage", "data-login,silent", send_stuck, true, false},
        CallCase{"SendHeartbeat", "data-login,silent",
                 [](gw::NetWrapper& s, const gw::VantrelMessage&) { return s.SendHeartbeat(); },
                 true, false},
        CallCase{"Close", "data-login,sleep=300,close;" + data_script(""),
                 [](gw::NetWrapper& s, const gw::VantrelMessage&) {
                   s.Close();
                   return 0;
                 },
                 true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A session that the host destroys inside its own OnLoginSuccess, where its end would wait for
// that very login: the delete returns at once, the login that called the callback returns
// ERR_CLIENT_QUITTING (its session was ended under it), and once it has, no thread of the session
// is left, and fini_env joins the thread that joined them. Freed memory is filled with a pattern,
// so a login or a thread going on with what the host freed breaks a plain build too.
TEST_F(HostEndTest, ASessionDestroyedInsideItsOwnCallbackEndsOnceTheCallbackHasReturned) {
  auto gateway = start_data_server(data_script(""));
  const int threads = count_entries("/proc/self/task");
  struct Handle : gw::MessageHandle {
    gw::NetWrapper* session = nullptr;
    std::atomic<int> callbacks{0};
    std::promise<void> deleted;
    void OnLoginSuccess() override {
      ++callbacks;
      delete session;
      deleted.set_value();
    }
    void OnLoginFailed(int, const std::string&) override { ++callbacks; }
  } handle;
  mallopt(M_PERTURB, 165);
  handle.session = new gw::NetWrapper(false);
  handle.session->SetHandle(&handle);
  ASSERT_EQ(handle.session->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  auto login = std::async(std::launch::async,
                          [session = handle.session] { return session->Login("user", "pw"); });
  auto deleted = handle.deleted.get_future();
  ready_or_exit(deleted, kBound, "the delete inside the callback");
  ready_or_exit(login, kBound, "the login whose callback deleted the session");
  EXPECT_EQ(login.get(), gw::ERR_CLIENT_QUITTING);
  EXPECT_TRUE(wait_threads(threads)) << "a thread of the ended session is left";
  EXPECT_EQ(handle.callbacks.load(), 1) << "a callback came after the session's end";
  // The thread that joined its heartbeat thread is joined with the rest of the deferred work.
  auto fini = std::async(std::launch::async, [] { gw::fini_env(); });
  ready_or_exit(fini, kBound, "fini_env after the end");
}

// A Close made through a lease while another thread ends the client (the factory's Uninstance,
// or a lease's), with a worker inside a slow OnMarketData: the Close waits for that end's Close,
// so it returns only once no callback of the client runs.
enum class OtherEnd { kUninstance, kLeaseUninstance };

class CloseBesideAnEndTest : public HostEndTest, public ::testing::WithParamInterface<OtherEnd> {};

TEST_P(CloseBesideAnEndTest, ACloseRefusedByAnEndWaitsForItsCallbacks) {
  auto gateway = start_data_server(data_script("push:1000000/rate:500/push-at:login"));
  struct Handle : RecordingHandle {
    HeldCallback held;
    void OnMarketData(const model::MarketData& data) override {
      RecordingHandle::OnMarketData(data);
      held.Hold(1s);
    }
  } handle;
  {
    gw::ClientLease first = gw::ClientLease::Create(false, nullptr);
    ASSERT_TRUE(first);
    first->RegistHandle(&handle);
    auto* client = dynamic_cast<gw::ZarqClientInterface*>(first.get());
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
    ASSERT_EQ(client->Login("user", "pw"), 0);
  }
  auto entered = handle.held.entered.get_future();
  ready_or_exit(entered, kBound, "the worker's callback");

  // The lease is held until the test lets go of it, so the client outlives its Close.
  std::promise<void> leased;
  std::promise<void> begin_close;
  std::promise<bool> closed;  // whether the callback had left when Close returned
  std::promise<void> let_go;
  auto closer = std::async(std::launch::async, [&] {
    gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
    leased.set_value();
    begin_close.get_future().wait();
    // The end has begun once the client refuses what it took before (an empty address).
    auto* client = dynamic_cast<gw::ZarqClientInterface*>(lease.get());
    bool ending = false;
    for (int i = 0; i < 10000 && !ending; ++i) {
      ending = client->AddServerInfo("", 1) == gw::ERR_CLIENT_QUITTING;
      if (!ending) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(ending) << "the other thread's end did not begin";
    lease->Close();
    closed.set_value(handle.held.left);
    let_go.get_future().wait();
  });
  leased.get_future().wait();
  const OtherEnd which = GetParam();
  auto end = std::async(std::launch::async, [which] {
    if (which == OtherEnd::kUninstance) {
      gw::ClientFactory::Uninstance();
    } else {
      gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
      lease.Uninstance();
    }
  });
  begin_close.set_value();
  auto close_returned = closed.get_future();
  ready_or_exit(close_returned, kBound, "the lease's Close");
  EXPECT_TRUE(close_returned.get()) << "Close returned while a callback of the client still ran";
  let_go.set_value();
  ready_or_exit(closer, kBound, "the lease's holder");
  ready_or_exit(end, kBound, "the other end");
}

INSTANTIATE_TEST_SUITE_P(Ends, CloseBesideAnEndTest,
                         ::testing::Values(OtherEnd::kUninstance, OtherEnd::kLeaseUninstance),
                         [](const auto& info) {
                           return info.param == OtherEnd::kUninstance ? "Uninstance"
                                                                      : "lease_Uninstance";
                         });

// A subclass's Subscribe is what every try of a typed subscribe calls: a server that never
// answers leaves each typed subscribe to all its tries (subscribe_try_count, 2 here).
TEST_F(HostEndTest, EveryTryOfATypedSubscribeCallsTheVirtualSubscribe) {
  auto gateway = start_data_server(data_script("sub:silent"));
  struct CountingClient : gw::KvrGatewayClient {
    std::atomic<int> subscribes{0};
    int Subscribe(MDSubscribeRequest* request) override {
      ++subscribes;
      return KvrGatewayClient::Subscribe(request);
    }
  } client;
  client.RegistHandle(&handle_);
  ASSERT_EQ(login(client, *gateway), 0);
  const std::vector<std::pair<const char*, std::function<int()>>> typed = {
      {"SubscribeAll",
       [&] {
         model::SubscribeAll all;
         return client.SubscribeAll(model::ADD, &all);
       }},
      {"SubscribeBySourceType",
       [&] {
         model::SubscribeBySourceType by_type;
         return client.SubscribeBySourceType(model::ADD, &by_type);
       }},
      {"SubscribeByID", [&] {
         model::SubscribeByID by_id;
         by_id.add_subscribebyiddetails()->set_zarqsecurityid("600000.SH");
         return client.SubscribeByID(model::ADD, &by_id);
       }}};
  for (const auto& [name, subscribe] : typed) {
    client.subscribes = 0;
    EXPECT_EQ(subscribe(), gw::ERR_SUBSCRIBE_FAILED) << name;
    EXPECT_EQ(client.subscribes, 2) << name << ": the subclass's Subscribe was not called per try";
  }
}

// A client that the host made, destroyed inside one of its own callbacks (which the headers
// forbid): the delete returns at once with an error line, the client is closed as a Close from a
// callback closes it, once the callback has returned no thread of the client is left, and
// fini_env joins the thread that finished its end.
struct DeleteCase {
  const char* name;
  std::string script;
  bool response_callback;
};

void PrintTo(const DeleteCase& c, std::ostream* out) { *out << c.name; }

class DeletedInItsCallbackTest : public HostEndTest,
                                 public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeletedInItsCallbackTest, TheDeleteReturnsAndTheClientEndsAfterTheCallback) {
  const DeleteCase& c = GetParam();
  ASSERT_EQ(gw::set_int_property_value("response_callback", c.response_callback ? 1 : 0), 0);
  const std::string kLine =
      "a client is destroyed inside a callback, which it must not be: it is closed, and its end "
      "is finished once the callback has returned";
  LogCapture& log = LogCapture::instance();
  gw::regist_log_handle(&log);  // an earlier test may have put another sink in its place
  const int lines = log.count_message(kLine);
  auto gateway = start_data_server(c.script);
  const int threads = count_entries("/proc/self/task");

  struct DeletingHandle : RecordingHandle {
    std::string which;
    gw::KvrGatewayClient* client = nullptr;
    std::promise<void> deleted;
    std::atomic<bool> done{false};
    void End(const char* callback) {
      if (which != callback || done.exchange(true)) return;
      delete client;
      deleted.set_value();
    }
    void OnMarketData(const model::MarketData& data) override {
      RecordingHandle::OnMarketData(data);
      End("OnMarketData");
    }
    void OnLoginSuccess() override {
      RecordingHandle::OnLoginSuccess();
      End("OnLoginSuccess");
    }
    void OnSubscribeResponse(const model::MDSubscribeResponse& response) override {
      RecordingHandle::OnSubscribeResponse(response);
      End("OnSubscribeResponse");
    }
  } handle;
  handle.which = c.name;
  handle.client = new gw::KvrGatewayClient();
  handle.client->RegistHandle(&handle);
  ASSERT_EQ(handle.client->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  // The call that leads to the callback, on a host thread of its own: it returns too.
  auto call = std::async(std::launch::async, [&handle, which = handle.which]() -> int {
    gw::KvrGatewayClient* client = handle.client;
    if (which == "OnLoginSuccess") return client->Login("user", "pw");
    const int ret = client->Login("user", "pw");
    if (ret != 0 || which == "OnMarketData") return ret;
    model::SubscribeByID by_id;
    by_id.add_subscribebyiddetails()->set_zarqsecurityid("600000.SH");
    return client->SubscribeByID(model::ADD, &by_id);
  });
  auto deleted = handle.deleted.get_future();
  ready_or_exit(deleted, kBound, "the delete inside the callback");
  ready_or_exit(call, kBound, "the call that led to the callback");
  EXPECT_TRUE(log.wait_message(kLine, lines + 1)) << "no error line said so";
  EXPECT_TRUE(wait_threads(threads)) << "a thread of the client is left";
  // The thread that finished the end is joined with the rest of the deferred work by fini_env.
  auto fini = std::async(std::launch::async, [] { gw::fini_env(); });
  ready_or_exit(fini, kBound, "fini_env after the delete");
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, DeletedInItsCallbackTest,
    ::testing::Values(DeleteCase{"OnMarketData", data_script("push:1000000/rate:500/push-at:login"),
                                 false},
                      DeleteCase{"OnLoginSuccess", data_script(""), false},
                      DeleteCase{"OnSubscribeResponse", data_script(""), true}),
    [](const auto& info) { return std::string(info.param.name); });

// A child forked inside OnLoginSuccess: the login it carries over is the parent's and goes no
// further: its replay sends nothing on the parent's socket, it returns -2103, and the parent's
// link is left as it was (one login, each saved frame subscribed once, no reconnection).
TEST_F(HostEndTest, AChildForkedInsideOnLoginSuccessGoesNoFurtherWithTheLogin) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's allocator is not fork-safe here: the forked child may hang";
#endif
  auto gateway = start_data_server(data_script(""));
  struct ForkingHandle : RecordingHandle {
    pid_t child = -1;
    bool in_child = false;
    void OnLoginSuccess() override {
      RecordingHandle::OnLoginSuccess();
      const pid_t pid = fork();
      if (pid == 0) {
        in_child = true;
        alarm(10);  // a child that hangs ends by the signal
      } else {
        child = pid;
      }
    }
  } handle;
  auto* client = new gw::KvrGatewayClient();
  client->RegistHandle(&handle);
  constexpr int kFrames = 3;
  for (int k = 1; k <= kFrames; ++k) {
    ASSERT_EQ(client->add_subscribe(host_frame(k, "60000" + std::to_string(k) + ".SH").release()),
              0);
  }
  const int ret = login(*client, *gateway);
  if (handle.in_child) _exit(ret == gw::ERR_START_HANDLE_THREAD ? 0 : 1);
  EXPECT_EQ(ret, 0);
  ASSERT_GT(handle.child, 0);
  int status = 0;
  ASSERT_TRUE(wait_child(handle.child, kBound, &status)) << "the child did not end";
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's login did not return -2103";
  // What the child would have sent went out before it ended: a frame more would show within the
  // wait.
  EXPECT_EQ(wait_events(*gateway, "subscribe d1", kFrames + 1, 1s), static_cast<size_t>(kFrames));
  EXPECT_EQ(count_events(*gateway, "login d1"), 1);
  EXPECT_EQ(count_events(*gateway, "eof d1"), 0);
  EXPECT_EQ(handle.count("reconnect"), 0);
  delete client;
}

}  // namespace
}  // namespace kvr_test
