#include "kvr_gateway/dll_version.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/mutex.h"
#include "platform/process_wide.h"

namespace com::zarq::kvr::gateway {

namespace {

// Every text ever set stays interned, so a pointer handed out by get_dll_version stays
// valid even when another thread replaces the version while a login still reads it. Readers
// take no lock: a forked child may read it whatever a parent's thread held at the fork. The
// lock is the writers'; the forking thread holds it across the fork (no thread holds it across
// a wait for another), so that the child finds the texts whole and the lock free. Never
// destroyed: readers may run at exit.
struct VersionStore : platform::Mutex {
  std::unordered_set<std::string> texts{"cpp_3.3.0_20251218"};
  std::atomic<const char*> current{texts.begin()->c_str()};
};

VersionStore& store() {
  return platform::ProcessWide<platform::ForkLock::kVersion, VersionStore,
                               platform::AtFork::kHold>::get();
}

}  // namespace

const char* get_dll_version() { return store().current.load(); }

void set_dll_version(const char* version) {
  if (version == nullptr) return;
  VersionStore& s = store();
  std::lock_guard<platform::Mutex> guard(s);
  s.current.store(s.texts.insert(version).first->c_str());
}

}  // namespace com::zarq::kvr::gateway
