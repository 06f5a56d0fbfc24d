#include "kvr_gateway/dll_version.h"
#include "platform/mutex.h"

#include <mutex>
#include <string>
#include <unordered_set>

namespace com::zarq::kvr::gateway {

namespace {

// Every text ever set stays interned, so a pointer handed out by get_dll_version stays
// valid even when another thread replaces the version while a login still reads it.
struct VersionStore {
  platform::Mutex lock;
  std::unordered_set<std::string> texts{"cpp_3.3.0_20251218"};
  const char* current = texts.begin()->c_str();
};

VersionStore& store() {
  static VersionStore* s = new VersionStore();  // never destroyed: readers may run at exit
  return *s;
}

}  // namespace

const char* get_dll_version() {
  VersionStore& s = store();
  std::lock_guard<platform::Mutex> guard(s.lock);
  return s.current;
}

void set_dll_version(const char* version) {
  if (version == nullptr) return;
  VersionStore& s = store();
  std::lock_guard<platform::Mutex> guard(s.lock);
  s.current = s.texts.insert(version).first->c_str();
}

}  // namespace com::zarq::kvr::gateway
