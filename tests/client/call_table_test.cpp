// Every call that waits for no callback, made by a host thread holding a lock (its own, or the
// factory's mutex) while a callback of the client waits for that lock: the call returns and so
// does the callback. One cell per call, callback and lock; the calls that wait for callbacks
// under way (Close, the Uninstance calls, fini_env, a registration replacing another, the
// destruction of a client) are not in the table: a host holds no such lock across them.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "callback_lock_probe.h"
#include "kvr_gateway/address_map.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/client_lease.h"
#include "kvr_gateway/dll_version.h"
#include "kvr_gateway/tls_trust.h"
#include "support/bounded_wait.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace kvr_test {
namespace {

// Longer than any call in the table takes on a busy machine (a login, a request left
// unanswered twice); a call that keeps the lock this long waits for the callback.
constexpr auto kBound = 8s;
// The heartbeat's relogin comes within a few seconds; a busy machine may take longer.
constexpr auto kCallbackComes = 30s;

// The answers every data server gives to requests.
const std::string kAnswers = "sub:accept/pb:accept/pb-payloads:0/query:1f";

// How a callback of the factory's client comes about.
struct Scene {
  const char* name;
  LockTakingHandle::Callback callback;
  ThreadRole runs_on;
  std::string script;  // the client's data server
  bool response_callback;
  bool logs_in_first;
  // Run on a host thread of its own to bring the callback; empty when the library brings it.
  std::function<void(gw::KvrGatewayClient&)> trigger;
};

// Sessions that end after 300 ms, each followed by a connection that is closed at once: every
// other relogin fails, and failures never come more than three in a row, after which the
// heartbeat would wait three seconds before its next try instead of one.
std::string failing_every_other_relogin(size_t relogins) {
  std::string scripts;
  for (size_t i = 0; i < relogins; ++i) {
    scripts += "data-login,market=for:300/beat:100/" + kAnswers + ";close;";
  }
  return scripts + "close";
}

const std::vector<Scene>& scenes() {
  // Each connection serves for 300 ms: the heartbeat logs in again, and again.
  static const std::string kDropping = "data-login,market=for:300/beat:100/" + kAnswers;
  static const std::vector<Scene> all = {
      {"OnMarketData", LockTakingHandle::kMarketData, ThreadRole::kLibrary,
       data_script(kAnswers + "/push:100000000/rate:200/push-at:login"), false, true, nullptr},
      {"OnQueryResponse", LockTakingHandle::kQueryResponse, ThreadRole::kLibrary,
       data_script(kAnswers), true, true,
       [](gw::KvrGatewayClient& a) {
         model::MDQueryRequest query;
         query.set_querytype(1002);
         a.RequestMDQuery(&query);
       }},
      {"OnSubscribeResponse", LockTakingHandle::kSubscribeResponse, ThreadRole::kTrigger,
       data_script(kAnswers), true, true,
       [](gw::KvrGatewayClient& a) {
         model::SubscribeAll all;
         all.add_marketdatatypes(model::MD_TICK);
         a.SubscribeAll(model::COVERAGE, &all);
       }},
      {"OnLoginSuccess", LockTakingHandle::kLoginSuccess, ThreadRole::kTrigger,
       data_script(kAnswers), false, false,
       [](gw::KvrGatewayClient& a) { a.Login("user", "secret"); }},
      {"OnLoginFailed", LockTakingHandle::kLoginFailed, ThreadRole::kTrigger,
       "login-refuse=401/refused", false, false,
       [](gw::KvrGatewayClient& a) { a.Login("user", "secret"); }},
      {"ReloginOnLoginSuccess", LockTakingHandle::kLoginSuccess, ThreadRole::kLibrary, kDropping,
       false, true, nullptr},
      {"OnReconnect", LockTakingHandle::kReconnect, ThreadRole::kLibrary, kDropping, false, true,
       nullptr},
      {"OnNoConnections", LockTakingHandle::kNoConnections, ThreadRole::kLibrary,
       failing_every_other_relogin(100), false, true, nullptr},
  };
  return all;
}

// What a row's call acts on.
struct Host {
  gw::KvrGatewayClient& a;     // the factory's client, whose callback waits for the lock
  gw::ZarqClientInterface& b;  // the other factory's client, not logged in before a row
  LockTakingHandle& handle;    // a's handler
  const TestGateway& gateway;
  const std::string& ca_folder;
  std::function<void()> restore_env;
};

struct Row {
  const char* name;
  std::function<int(Host&)> call;    // its result, for the report
  std::function<void(Host&)> after;  // once the cell is over, with no lock held
};

int playback_by_request(Host& h) {
  model::PlaybackRequest request;
  request.set_sorttype(2);
  request.set_taskid(gw::get_task_id("table"));
  return h.a.RequestPlayback(&request);
}

int query_with_answers(Host& h) {
  model::MDQueryRequest query;
  query.set_querytype(1002);
  std::vector<model::MDQueryResponse*>* responses = nullptr;
  const int ret = h.a.RequestMDQuery(&query, responses);
  h.a.ReleaseQueryResult(responses);
  return ret;
}

// Each switch set to what it is.
int keep_switches(Host&) {
  struct Switch {
    bool (*is)();
    void (*open)();
    void (*close)();
  };
  const Switch switches[] = {
      {gw::is_trace, gw::open_trace, gw::close_trace},
      {gw::is_heartbeat_trace, gw::open_heartbeat_trace, gw::close_heartbeat_trace},
      {gw::is_compress, gw::open_compress, gw::close_compress},
      {gw::is_response_callback, gw::open_response_callback, gw::close_response_callback},
      {gw::is_node_auto, gw::open_node_auto, gw::close_node_auto}};
  for (const Switch& s : switches) (s.is() ? s.open : s.close)();
  return gw::is_forbid_destruct() + gw::is_etime_reconnect();
}

int log_calls(Host& h) {
  gw::regist_log_handle(&LogCapture::instance());
  h.a.RegistLogHandle(&LogCapture::instance());
  gw::debug_print("call table: a debug line");
  gw::warning_print("call table: a warning line");
  gw::close_cout_log();
  gw::close_file_log();
  gw::close_log_file();
  return 0;
}

int texts(Host&) {
  const bool filled = !gw::get_error_code_value(gw::ERR_LINK_INVALID).empty() &&
                      !gw::get_task_id("table").empty() && gw::get_dll_version() != nullptr &&
                      gw::gb2312_to_utf8(gw::utf8_to_gb2312("table")) == "table" &&
                      !gw::encode_to_hex("password").empty();
  return filled ? 0 : -1;
}

int address_maps(Host&) {
  gw::add_ip_map("192.0.2.1", "192.0.2.2");
  gw::delete_ip_map("192.0.2.1");
  gw::add_port_map(9, 10);
  gw::delete_port_map(9);
  return gw::is_bind_port() ? static_cast<int>(gw::get_end_port() - gw::get_start_port()) : 0;
}

int pool_calls(Host& h) {
  h.a.set_handle_pool_thread_count(h.a.handle_pool_thread_count());
  h.a.clear_expire_message();
  const bool started = h.a.work_pool_start() && h.a.dispatch_pool_start();
  return started ? static_cast<int>(h.a.dispatch_queue_count()) : -1;
}

int factory_properties(Host&) {
  int ret = 0;
  gw::ClientFactory* plain = gw::ClientFactory::Instance();
  gw::ZarqClientFactory* zarq = gw::ZarqClientFactory::Instance();
  const int sleep_time = plain->GetIntPropertyValue("thread_sleep_time");
  ret |= plain->SetIntPropertyValue("thread_sleep_time", sleep_time);
  ret |= zarq->SetIntPropertyValue("thread_sleep_time",
                                   zarq->GetIntPropertyValue("thread_sleep_time"));
  const auto* key = reinterpret_cast<const unsigned char*>(kTestEncodeKey);
  plain->SetEncodeKey(key);
  zarq->SetEncodeKey(key);
  return ret;
}

void close_b(Host& h) { h.b.Close(); }

std::string at(const TestGateway& gateway, const char* server) {
  return "127.0.0.1:" + std::to_string(gateway.port(server));
}

// The calls on clients: the requests and registrations of the callback's client, its login
// and the other client's logins.
std::vector<Row> client_calls() {
  return {
      {"Subscribe",
       [](Host& h) {
         auto* request = new model::MDSubscribeRequest();
         request->set_subscribeactiontype(model::ADD);
         request->mutable_subscribeall()->add_marketdatatypes(model::MD_TICK);
         return h.a.Subscribe(request);
       },
       nullptr},
      {"SubscribeAll",
       [](Host& h) {
         model::SubscribeAll all;
         all.add_marketdatatypes(model::MD_TICK);
         return h.a.SubscribeAll(model::COVERAGE, &all);
       },
       nullptr},
      {"SubscribeBySourceType",
       [](Host& h) {
         model::SubscribeBySourceType by_source;
         by_source.add_subscribebysourcetypedetail()->add_marketdatatypes(model::MD_ORDER);
         return h.a.SubscribeBySourceType(model::COVERAGE, &by_source);
       },
       nullptr},
      {"SubscribeByID",
       [](Host& h) {
         model::SubscribeByID by_id;
         by_id.add_subscribebyiddetails()->set_zarqsecurityid("600000.SH");
         return h.a.SubscribeByID(model::COVERAGE, &by_id);
       },
       nullptr},
      {"RequestPlayback(ids)",
       [](Host& h) {
         return h.a.RequestPlayback({"600000.SH"}, "20240101093000", "20240101150000",
                                    model::MD_TICK, model::FORWARD_EXRIGHTS, false);
       },
       nullptr},
      {"RequestPlayback(request)", playback_by_request, nullptr},
      {"RequestMDQuery(handler)",
       [](Host& h) {
         model::MDQueryRequest query;
         query.set_querytype(1002);
         return h.a.RequestMDQuery(&query);
       },
       nullptr},
      {"RequestMDQuery(results)", query_with_answers, nullptr},
      {"RegistHandle(the registered handler)",
       [](Host& h) {
         h.a.RegistHandle(&h.handle);
         return 0;
       },
       nullptr},
      {"worker pool calls", pool_calls, nullptr},
      {"Login of the callback's client", [](Host& h) { return h.a.Login("user", "secret"); },
       nullptr},
      {"AddServerInfo of the other client",
       [](Host& h) { return h.b.AddServerInfo("127.0.0.1", h.gateway.port("d2")); }, nullptr},
      {"Login of the other client", [](Host& h) { return h.b.Login("user", "secret"); }, close_b},
      {"LoginByToken of the other client", [](Host& h) { return h.b.LoginByToken("user", "tok"); },
       close_b},
      {"LoginByServiceDiscovery of the other client",
       [](Host& h) {
         return h.b.LoginByServiceDiscovery("127.0.0.1", h.gateway.port("disc"), "user", "tok",
                                            true, {at(h.gateway, "disc")});
       },
       close_b},
  };
}

// The calls on the process: the factories, a lease, the settings, the log and the texts.
std::vector<Row> process_calls() {
  return {
      {"ClientFactory::CreateClient",
       [](Host& h) {
         return gw::ClientFactory::Instance()->CreateClient(false, nullptr) == &h.a ? 0 : -1;
       },
       nullptr},
      {"ZarqClientFactory::CreateClient",
       [](Host& h) {
         return gw::ZarqClientFactory::Instance()->CreateClient(false, nullptr) == &h.b ? 0 : -1;
       },
       nullptr},
      {"ClientLease::Create",
       [](Host& h) {
         const gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
         return lease.get() == &h.a ? lease->handle_pool_thread_count() : -1;
       },
       nullptr},
      {"factory property calls", factory_properties, nullptr},
      {"set_int_property_value",
       [](Host&) {
         return gw::set_int_property_value("thread_sleep_time",
                                           gw::get_int_property_value("thread_sleep_time"));
       },
       nullptr},
      {"switches", keep_switches, nullptr},
      {"init_env",
       [](Host&) {
         gw::init_env();
         gw::close_cout_log();
         return 0;
       },
       [](Host& h) { h.restore_env(); }},
      {"log calls", log_calls, nullptr},
      {"texts", texts, nullptr},
      {"address maps", address_maps, nullptr},
      {"load_trusted_ca_folder",
       [](Host& h) { return gw::load_trusted_ca_folder(h.ca_folder.c_str()); }, nullptr},
  };
}

struct RowTable {
  const char* name;
  std::vector<Row> (*rows)();
};

const RowTable kTables[] = {{"ClientCalls", client_calls}, {"ProcessCalls", process_calls}};

// A callback kind and a lock, for one table of calls.
struct Column {
  size_t scene;
  HostHeldLock::Kind lock;
  size_t table;
};

std::string column_name(const Column& c) {
  return std::string(scenes()[c.scene].name) +
         (c.lock == HostHeldLock::kHostsOwn ? "_HostLock_" : "_FactoryMutex_") +
         kTables[c.table].name;
}

void PrintTo(const Column& c, std::ostream* out) { *out << column_name(c); }

class CallTableTest : public ClientTest, public ::testing::WithParamInterface<Column> {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    ASSERT_EQ(gw::set_int_property_value("response_callback", scene().response_callback ? 1 : 0),
              0);
  }
  void TearDown() override {
    gw::ClientFactory::Uninstance();
    gw::ZarqClientFactory::Uninstance();
  }

  const Scene& scene() const { return scenes()[GetParam().scene]; }

  // One cell: false, with the failure added, when the call waited for the callback or the
  // callback never came or never returned.
  bool RunCell(const Row& row, Host& host, HostHeldLock& lock, const std::string& cell) {
    auto meeting = std::make_shared<LockMeeting>(lock, kBound);
    host.handle.Arm(scene().callback, scene().runs_on, meeting);
    std::future<void> trigger;
    if (scene().trigger) {
      trigger = std::async(std::launch::async, [&] {
        thread_role() = ThreadRole::kTrigger;
        scene().trigger(host.a);
      });
    }
    bool passed = true;
    if (!meeting->WaitInside(kCallbackComes)) {
      host.handle.Disarm();
      ADD_FAILURE() << cell << ": the callback never came";
      passed = false;
    } else {
      auto holder = std::async(std::launch::async, [&] {
        thread_role() = ThreadRole::kHolder;
        lock.take();
        meeting->Held();
        const auto start = std::chrono::steady_clock::now();
        const int result = row.call(host);
        const auto took = std::chrono::steady_clock::now() - start;
        lock.let_go();
        return std::make_pair(result, std::chrono::duration_cast<std::chrono::milliseconds>(took));
      });
      // The callback gives up after kBound, which ends a wait for it; past this the call waits
      // for something else as well, and nothing can end it.
      ready_or_exit(holder, kBound + 60s, cell.c_str());
      const auto [result, took] = holder.get();
      if (meeting->gave_up() || took >= kBound) {
        ADD_FAILURE() << cell << ": the call kept the lock for " << took.count()
                      << " ms while the callback waited for it (result " << result
                      << "): it waits for the callback";
        passed = false;
      }
      if (!meeting->WaitReturned(kBound)) {
        ADD_FAILURE() << cell << ": the callback did not return once the lock was let go of";
        passed = false;
      }
    }
    if (trigger.valid()) ready_or_exit(trigger, kBound + 30s, (cell + ": the trigger").c_str());
    if (row.after) row.after(host);
    return passed;
  }
};

TEST_P(CallTableTest, NoCallWaitsForACallbackThatTakesTheLockHeldAcrossIt) {
  TempDir certs;
  certs.write("ca.pem", TestIdentity::make_ca("call table CA").certificate_pem());
  const std::string ca_folder = certs.path().string();
  TestGateway gateway({"--server", "d1:plain:" + scene().script, "--server",
                       "d2:plain:" + data_script(""), "--server",
                       "disc:plain:discovery-login=d2/tok"});
  ASSERT_TRUE(gateway.ready());
  auto* a = dynamic_cast<gw::KvrGatewayClient*>(
      gw::ClientFactory::Instance()->CreateClient(false, nullptr));
  gw::ZarqClientInterface* b = gw::ZarqClientFactory::Instance()->CreateClient(false, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  LockTakingHandle handle;
  RecordingHandle b_handle;
  // Ends both clients before the handlers they call go, however the test ends.
  struct EndClients {
    ~EndClients() {
      gw::ClientFactory::Uninstance();
      gw::ZarqClientFactory::Uninstance();
    }
  } end_clients;
  a->RegistHandle(&handle);
  b->RegistHandle(&b_handle);
  ASSERT_EQ(a->AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  ASSERT_EQ(b->AddServerInfo("127.0.0.1", gateway.port("d2")), 0);
  if (scene().logs_in_first) ASSERT_EQ(a->Login("user", "secret"), 0);

  Host host{*a, *b, handle, gateway, ca_folder, [this] { SetUp(); }};
  HostHeldLock lock(GetParam().lock);
  const std::vector<Row> rows = kTables[GetParam().table].rows();
  std::vector<std::string> failed;
  for (const Row& row : rows) {
    const std::string cell = std::string(row.name) + " x " + column_name(GetParam());
    if (!RunCell(row, host, lock, cell)) failed.push_back(cell);
  }
  std::ostringstream list;
  for (const auto& cell : failed) list << "\n  " << cell;
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << rows.size()
                              << " cells failed:" << list.str();
}

std::vector<Column> columns() {
  std::vector<Column> all;
  for (size_t scene = 0; scene < scenes().size(); ++scene) {
    for (const auto lock : {HostHeldLock::kHostsOwn, HostHeldLock::kFactoryMutex}) {
      for (size_t table = 0; table < std::size(kTables); ++table) {
        all.push_back({scene, lock, table});
      }
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Calls, CallTableTest, ::testing::ValuesIn(columns()),
                         [](const ::testing::TestParamInfo<Column>& info) {
                           return column_name(info.param);
                         });

}  // namespace
}  // namespace kvr_test
