#include "kvr_gateway/dll_version.h"
#include "platform/mutex.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>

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

// Made at load, before any host thread calls: a parent's thread making it at a fork would leave
// the child waiting for it for good.
[[maybe_unused]] VersionStore* const g_made_at_load = &store();

}  // namespace

const char* get_dll_version() { return store().current.load(); }

void set_dll_version(const char* version) {
  if (version == nullptr) return;
  VersionStore& s = store();
  std::lock_guard<platform::Mutex> guard(s.lock);
  s.current.store(s.texts.insert(version).first->c_str());
}

}  // namespace com::zarq::kvr::gateway
