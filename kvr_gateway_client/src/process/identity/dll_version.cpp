#include "kvr_gateway/dll_version.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/fork_locks.h"
#include "platform/mutex.h"

namespace com::zarq::kvr::gateway {

namespace {

// Every text ever set stays interned, so a pointer handed out by get_dll_version stays
// valid even when another thread replaces the version while a login still reads it. Readers
// take no lock: a forked child may read it whatever a parent's thread held at the fork.
struct VersionStore {
  platform::Mutex lock;  // for writers
  std::unordered_set<std::string> texts{"cpp_3.3.0_20251218"};
  std::atomic<const char*> current{texts.begin()->c_str()};
};

VersionStore& store() {
  static VersionStore* s = new VersionStore();  // never destroyed: readers may run at exit
  return *s;
}

// The forking thread holds the writers' lock across the fork (no thread holds it across a wait
// for another), so that the child finds the texts whole and the lock free; it makes the store
// first if no thread has, so no child finds one being made.
void hold_for_fork() { store().lock.lock(); }

void release_after_fork() { store().lock.unlock(); }

[[maybe_unused]] const int g_fork_steps = platform::at_fork(
    platform::ForkLock::kVersion, {hold_for_fork, release_after_fork, release_after_fork});

}  // namespace

const char* get_dll_version() { return store().current.load(); }

void set_dll_version(const char* version) {
  if (version == nullptr) return;
  VersionStore& s = store();
  std::lock_guard<platform::Mutex> guard(s.lock);
  s.current.store(s.texts.insert(version).first->c_str());
}

}  // namespace com::zarq::kvr::gateway
