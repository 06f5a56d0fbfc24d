#include "client/client_registry.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "client/client_core.h"
#include "platform/mutex.h"
#include "platform/process_wide.h"
#include "process/lifetime/wait_rule.h"

namespace com::zarq::kvr::gateway::detail::client_registry {

namespace {

struct Entry {
  ClientCore* core;
  const void* slot = nullptr;  // the factory slot that let go of it; null while it is open
  bool closed = false;         // retired and closed for good
};

struct Registry {
  platform::Mutex mutex;
  platform::CondVar changed;
  std::vector<Entry> entries;
};

// Never destroyed: a client may end during process exit. A child of a fork has a registry of its
// own, empty: the clients made before the fork are the parent's, and a thread of the parent may
// have held the lock or been inside the condition.
Registry& registry() {
  return platform::ProcessWide<platform::ForkLock::kClientRegistry, Registry,
                               platform::AtFork::kRenew>::get();
}

template <typename Change>
void change(ClientCore* core, Change change) {
  Registry& r = registry();
  {
    std::lock_guard<platform::Mutex> lock(r.mutex);
    auto it = std::find_if(r.entries.begin(), r.entries.end(),
                           [core](const Entry& e) { return e.core == core; });
    if (it == r.entries.end()) return;
    change(r.entries, it);
  }
  r.changed.notify_all();
}

template <typename Match>
bool wait_none(Match match) {
  if (!may_wait_for(Waitee::kRetiredClients)) return false;
  Registry& r = registry();
  std::unique_lock<platform::Mutex> lock(r.mutex);
  r.changed.wait(lock, [&] { return std::none_of(r.entries.begin(), r.entries.end(), match); });
  return true;
}

}  // namespace

void add(ClientCore* core) {
  Registry& r = registry();
  std::lock_guard<platform::Mutex> lock(r.mutex);
  r.entries.push_back({core});
}

void remove(ClientCore* core) {
  change(core,
         [](std::vector<Entry>& entries, std::vector<Entry>::iterator it) { entries.erase(it); });
}

void retire(ClientCore* core, const void* slot) {
  change(core, [slot](std::vector<Entry>&, std::vector<Entry>::iterator it) { it->slot = slot; });
}

void closed(ClientCore* core) {
  change(core, [](std::vector<Entry>&, std::vector<Entry>::iterator it) { it->closed = true; });
}

bool wait_unclosed(const void* slot) {
  return wait_none([slot](const Entry& e) { return e.slot == slot && !e.closed; });
}

bool wait_destroyed(const ClientCore* core, const void* slot) {
  return wait_none([=](const Entry& e) { return e.core == core && e.slot == slot; });
}

bool wait_all_destroyed() {
  return wait_none([](const Entry& e) { return e.slot != nullptr; });
}

void close_open_clients() {
  std::vector<ClientCore*> open;
  {
    Registry& r = registry();
    std::lock_guard<platform::Mutex> lock(r.mutex);
    for (const Entry& e : r.entries) {
      uint64_t run = 0;
      // A user now, so that it is not destroyed under the Close; a retired one is not entered.
      if (e.slot == nullptr && e.core->life().Enter(&run)) open.push_back(e.core);
    }
  }
  for (ClientCore* core : open) {
    core->Close();
    core->life().Leave();
  }
}

}  // namespace com::zarq::kvr::gateway::detail::client_registry
