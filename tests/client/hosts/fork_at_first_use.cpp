// A C++ host that forks while two of its threads are inside the process's first call of each
// factory: the child's factory calls must return at once, as a forked child's do, waiting for
// nothing those threads had begun. The host parks a thread there with its own operator new (the
// library allocates through it): once armed on a thread, that thread's next allocation waits
// until the host releases it.
//
//   kvr_fork_at_first_use_host
//
// Exit code 0 when every check held; else a line on standard error says which failed, naming
// the call a hung child was in.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/client_lease.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/settings.h"

namespace gw = com::zarq::kvr::gateway;

namespace {

thread_local bool t_park_next_allocation = false;
std::atomic<int> g_parked{0};
std::atomic<bool> g_released{false};

void park_if_armed() {
  if (!t_park_next_allocation) return;
  t_park_next_allocation = false;
  g_parked.fetch_add(1);
  for (int waited = 0; !g_released.load() && waited < 20000; ++waited) usleep(1000);
}

// Up to `ms` milliseconds for `count` threads to park.
bool wait_parked(int count, int ms) {
  for (int waited = 0; g_parked.load() < count; ++waited) {
    if (waited >= ms) return false;
    usleep(1000);
  }
  return true;
}

// Shared with the child: the call it began last.
char* g_step = nullptr;

void step(const char* name) { std::snprintf(g_step, 64, "%s", name); }

// In the child: every factory call once; the number of results that are not a forked child's.
int child_calls() {
  alarm(5);  // a call that hangs ends the child by SIGALRM
  int failures = 0;
  step("ClientFactory::Instance");
  gw::ClientFactory* factory = gw::ClientFactory::Instance();
  failures += factory == nullptr;
  step("ClientFactory::CreateClient");
  if (factory != nullptr) failures += factory->CreateClient(false, nullptr) != nullptr;
  step("ClientLease::Create");
  {
    const gw::ClientLease lease = gw::ClientLease::Create(false, nullptr);
    failures += lease || lease.code() != gw::ERR_START_HANDLE_THREAD;
  }
  step("ZarqClientFactory::Instance");
  gw::ZarqClientFactory* zarq = gw::ZarqClientFactory::Instance();
  failures += zarq == nullptr;
  step("ZarqClientFactory::CreateClient");
  if (zarq != nullptr) failures += zarq->CreateClient(false, nullptr) != nullptr;
  step("ClientFactory::Uninstance");
  gw::ClientFactory::Uninstance();
  step("ZarqClientFactory::Uninstance");
  gw::ZarqClientFactory::Uninstance();
  step("fini_env");
  gw::fini_env();
  return failures;
}

}  // namespace

void* operator new(std::size_t size) {
  park_if_armed();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main() {
  g_step = static_cast<char*>(
      mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (g_step == MAP_FAILED) return 2;
  step("fork");
  gw::init_env();
  std::thread plain([] {
    t_park_next_allocation = true;
    gw::ClientFactory::Instance();
  });
  std::thread zarq([] {
    t_park_next_allocation = true;
    gw::ZarqClientFactory::Instance();
  });
  int failed = 0;
  if (!wait_parked(2, 10000)) {
    std::fprintf(stderr, "fork_at_first_use: a first factory call allocated nothing\n");
    failed = 1;
  } else {
    const pid_t child = fork();
    if (child == 0) _exit(child_calls() == 0 ? 0 : 4);
    int status = 0;
    bool ended = false;
    for (int waited = 0; child > 0 && waited < 10000 && !ended; ++waited) {
      ended = waitpid(child, &status, WNOHANG) == child;
      if (!ended) usleep(1000);
    }
    if (child > 0 && !ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      const char* how = !ended              ? "did not end"
                        : WIFEXITED(status) ? "failed a check"
                        : WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM
                            ? "hung"
                            : "was ended by a signal";
      std::fprintf(stderr, "fork_at_first_use: the forked child %s, last in %s\n", how, g_step);
      failed = 1;
    }
  }
  g_released.store(true);
  plain.join();
  zarq.join();
  gw::fini_env();
  return failed;
}
