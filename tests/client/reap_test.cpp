// A client's worker count and the threads a Close leaves behind: a count set while the client
// runs takes effect at its next start and never resizes the running workers, and the threads a
// Close from a callback could not join are joined once they end, so a client closed from its
// callbacks again and again keeps its address space flat.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client_test_support.h"
#include "kvr_gateway/client_factory.h"
#include "support/sanitizer_build.h"

namespace kvr_test {
namespace {

class ReapTest : public ClientTest {
 protected:
  void TearDown() override { gw::ClientFactory::Uninstance(); }

  // The factory's client, as a host gets it.
  static gw::KvrGatewayClient* factory_client() {
    return dynamic_cast<gw::KvrGatewayClient*>(
        gw::ClientFactory::Instance()->CreateClient(false, nullptr));
  }
};

// Records of many securities, so that every worker of a start gets some.
const std::string kManySecurities = "ids:A.SH+B.SZ+C.SH+D.SZ+E.SH+F.SZ+G.SH+H.SZ+I.SH+J.SZ";

// The session's two threads and the two stages; the rest of a client's threads are workers.
constexpr int kThreadsBesideWorkers = 4;

// The count is read when the workers start: a count set while they run changes neither them nor
// what the client answers, until the next login; the answer stays through Close.
TEST_F(ReapTest, AWorkerCountTakesEffectAtTheNextStart) {
  auto gateway =
      start_data_server(data_script("push:1000000/rate:2000/push-at:login/" + kManySecurities));
  const int threads = count_entries("/proc/self/task");
  gw::KvrGatewayClient* client = factory_client();
  ASSERT_NE(client, nullptr);
  client->RegistHandle(&handle_);
  ASSERT_EQ(client->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  client->set_handle_pool_thread_count(8);
  EXPECT_EQ(client->handle_pool_thread_count(), 0) << "before the first login";

  struct Round {
    short set_while_running;  // a count the host sets while the workers run
    short started;            // the workers the round's login starts
  };
  const Round rounds[] = {{1, 8}, {3, 1}, {8, 3}, {2, 8}};
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.started);
    const size_t delivered = handle_.records().size();
    ASSERT_EQ(client->Login("user", "secret"), 0);
    EXPECT_TRUE(handle_.wait_records(delivered + 100));
    EXPECT_TRUE(wait_threads(threads + kThreadsBesideWorkers + r.started))
        << count_entries("/proc/self/task") - threads - kThreadsBesideWorkers << " workers";
    EXPECT_EQ(client->handle_pool_thread_count(), r.started);
    client->set_handle_pool_thread_count(r.set_while_running);
    EXPECT_EQ(client->handle_pool_thread_count(), r.started) << "set while running";
    EXPECT_TRUE(handle_.wait_records(handle_.records().size() + 100));
    EXPECT_EQ(count_entries("/proc/self/task"), threads + kThreadsBesideWorkers + r.started)
        << "the running workers were resized";
    client->Close();
    EXPECT_EQ(client->handle_pool_thread_count(), r.started) << "after Close";
    EXPECT_TRUE(wait_threads(threads));
  }
}

// One thread switches the worker count between 1 and 8 while another logs in and closes with
// records flowing: each start sizes everything of its workers from one reading of the count.
TEST_F(ReapTest, ResizingWhileLoggingInAndClosing) {
  constexpr int kRounds = 10;
  auto gateway =
      start_data_server(data_script("push:1000000/rate:20000/push-at:login/" + kManySecurities));
  gw::KvrGatewayClient* client = factory_client();
  ASSERT_NE(client, nullptr);
  client->RegistHandle(&handle_);
  ASSERT_EQ(client->AddServerInfo("127.0.0.1", gateway->port("d1")), 0);
  client->set_handle_pool_thread_count(8);  // the first login may start before the switching
  std::atomic<bool> done{false};
  std::atomic<long> switches{0};
  std::thread resizer([&] {
    while (!done.load()) {
      client->set_handle_pool_thread_count(1);
      client->set_handle_pool_thread_count(8);
      switches.fetch_add(1);
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const size_t delivered = handle_.records().size();
    ASSERT_EQ(client->Login("user", "secret"), 0);
    EXPECT_TRUE(handle_.wait_records(delivered + 500));
    const short started = client->handle_pool_thread_count();
    EXPECT_TRUE(started == 1 || started == 8) << started;
    client->Close();
  }
  done = true;
  resizer.join();
  EXPECT_GT(switches.load(), kRounds) << "the count was hardly switched during the logins";
}

// A host whose handler closes its client from a record's callback whenever armed, and logs in
// again on its own thread: one long-lived client closed from its callbacks again and again.
class ClosingHost {
 public:
  explicit ClosingHost(const TestGateway& gateway) {
    handle_.set_on_market_data([this] {
      if (!armed_.exchange(false)) return;
      client_.Close();
      closes_.fetch_add(1);
    });
    client_.RegistHandle(&handle_);
    EXPECT_EQ(client_.AddServerInfo("127.0.0.1", gateway.port("d1")), 0);
  }

  // Logs in, and returns once a callback has closed the client again; false when either failed.
  bool Cycle() {
    const int closed = closes_.load();
    if (client_.Login("user", "secret") != 0) return false;
    armed_ = true;
    for (int i = 0; i < 2000 && closes_.load() == closed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return closes_.load() > closed;
  }

 private:
  RecordingHandle handle_;  // outlives the client
  gw::KvrGatewayClient client_;
  std::atomic<bool> armed_{false};
  std::atomic<int> closes_{0};
};

// The process's address space: VmSize and the number of its mappings.
struct AddressSpace {
  long long kb = -1;
  long long mappings = 0;
};

// malloc gives a thread that finds every arena taken an arena of its own, a reservation of 64 MB,
// up to 8 per processor, and keeps them all: they are made first, by as many threads at once, so
// that the address space measured below grows only by what the library keeps.
void make_every_malloc_arena() {
  const long arenas = 8 * std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  std::atomic<long> holding{0};
  std::vector<std::thread> threads;
  for (long i = 0; i < arenas; ++i) {
    threads.emplace_back([&holding, arenas] {
      auto block = std::make_unique<char[]>(64);  // takes an arena, held while the thread lives
      ++holding;
      for (int i = 0; i < 2000 && holding.load() < arenas; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      block[0] = 1;
    });
  }
  for (auto& thread : threads) thread.join();
}

AddressSpace address_space() {
  AddressSpace space;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) space.kb = std::stoll(line.substr(7));
  }
  std::ifstream maps("/proc/self/maps");
  while (std::getline(maps, line)) ++space.mappings;
  return space;
}

// 100 Closes from OnMarketData, each followed by the host's login, by ten clients side by side
// (a data login takes a second). A thread the Close could not join must not keep its stack
// once it has ended: the address space after 100 cycles is that after 10, within a few threads'
// stacks, far below the megabytes each cycle would add if every one of them kept its own.
TEST_F(ReapTest, ClosesFromCallbacksKeepTheAddressSpaceFlat) {
#ifdef KVR_SANITIZER_BUILD
  GTEST_SKIP() << "a sanitizer's allocator keeps and maps memory of its own: no figure to read";
#endif
  constexpr int kClients = 10;
  constexpr int kCyclesEach = 10;
  constexpr long long kBoundKb = 64 << 10;
  constexpr long long kBoundMappings = 16;
  auto gateway = start_data_server(data_script("push:1000000/rate:1000/push-at:login"));
  make_every_malloc_arena();
  const int threads = count_entries("/proc/self/task");
  std::vector<std::unique_ptr<ClosingHost>> hosts;
  for (int i = 0; i < kClients; ++i) hosts.push_back(std::make_unique<ClosingHost>(*gateway));
  // Runs `cycles` cycles on every client, then waits until only the test's threads are left.
  const auto run = [&](int cycles) {
    std::vector<std::thread> runners;
    for (auto& host : hosts) {
      runners.emplace_back([&host, cycles] {
        for (int i = 0; i < cycles; ++i) {
          if (!host->Cycle()) {
            ADD_FAILURE() << "cycle " << i << ": login failed or no Close from the callback";
            return;
          }
        }
      });
    }
    for (auto& runner : runners) runner.join();
    EXPECT_TRUE(wait_threads(threads)) << count_entries("/proc/self/task") - threads;
    return address_space();
  };
  const AddressSpace after_10 = run(1);
  const AddressSpace after_100 = run(kCyclesEach - 1);
  RecordProperty("vm_kb_after_10", std::to_string(after_10.kb));
  RecordProperty("vm_kb_after_100", std::to_string(after_100.kb));
  RecordProperty("mappings_after_10", std::to_string(after_10.mappings));
  RecordProperty("mappings_after_100", std::to_string(after_100.mappings));
  ASSERT_GT(after_10.kb, 0);
  EXPECT_LT(after_100.kb - after_10.kb, kBoundKb)
      << "VmSize " << after_10.kb << " kB after 10 cycles, " << after_100.kb << " kB after 100";
  EXPECT_LT(after_100.mappings - after_10.mappings, kBoundMappings)
      << after_10.mappings << " mappings after 10 cycles, " << after_100.mappings << " after 100";
}

}  // namespace
}  // namespace kvr_test
