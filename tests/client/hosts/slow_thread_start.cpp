// Preloaded into a host (LD_PRELOAD) by tests/client/exit_test.cpp: a machine so busy that a new
// thread takes 1.5 s to get through ACE's thread adapter, met by the host's exit.
//
// From the host's exit call on, the next thread of the library to start is held in ACE's adapter
// for 1.5 s, and exit goes on once one is held (the host exits with 4 if none came within 10 s).
// ACE's exit-time teardown is then followed by 2 s in which the process still runs, so that a
// thread going on through the adapter after that teardown shows what it meets.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

// ACE's own classes, for the two members this replaces (called through ACE's symbol table).
class ACE_Base_Thread_Adapter {
 public:
  void inherit_log_msg();
};
class ACE_Object_Manager {
 public:
  int fini();
};

namespace {

enum Phase { kRunning, kExitCalled, kStartHeld, kTornDown };
std::atomic<int> g_phase{kRunning};

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void exit(int status) {
  g_phase.store(kExitCalled);
  for (int waited = 0; g_phase.load() != kStartHeld; ++waited) {
    if (waited == 10000) {
      status = 4;
      break;
    }
    usleep(1000);
  }
  next<void (*)(int)>("exit")(status);
  __builtin_unreachable();
}

// The first step of every thread that ACE starts.
void ACE_Base_Thread_Adapter::inherit_log_msg() {
  int expected = kExitCalled;
  if (g_phase.compare_exchange_strong(expected, kStartHeld)) usleep(1500 * 1000);
  next<void (*)(ACE_Base_Thread_Adapter*)>("_ZN23ACE_Base_Thread_Adapter15inherit_log_msgEv")(this);
}

// ACE's exit-time teardown.
int ACE_Object_Manager::fini() {
  const int result = next<int (*)(ACE_Object_Manager*)>("_ZN18ACE_Object_Manager4finiEv")(this);
  int expected = kStartHeld;
  if (g_phase.compare_exchange_strong(expected, kTornDown)) usleep(2000 * 1000);
  return result;
}
