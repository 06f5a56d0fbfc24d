#include "process/address/address_map.h"

#include <map>
#include <mutex>

#include "kvr_gateway/log.h"
#include "platform/mutex.h"
#include "platform/process_wide.h"

namespace com::zarq::kvr::gateway {

namespace {

// Never destroyed: connections may run at exit. The forking thread holds the maps' lock across
// the fork (no thread holds it across a wait for another), so that the child finds the maps
// whole and the lock free: it may connect on its own.
struct Redirections : platform::Mutex {
  std::map<std::string, std::string> ips;
  std::map<int, int> ports;
  LocalPortRange range{false, 0, 0};
};

Redirections& redirections() {
  return platform::ProcessWide<platform::ForkLock::kAddressMaps, Redirections,
                               platform::AtFork::kHold>::get();
}

}  // namespace

// The log lines are written after the lock is released, so a host log sink may call back in.

void add_ip_map(std::string from, std::string to) {
  Redirections& r = redirections();
  {
    std::lock_guard<platform::Mutex> guard(r);
    r.ips[from] = to;
  }
  debug_print("set ip:%s mapping to ip:%s", from.c_str(), to.c_str());
}

void delete_ip_map(std::string from) {
  Redirections& r = redirections();
  bool removed;
  {
    std::lock_guard<platform::Mutex> guard(r);
    removed = r.ips.erase(from) > 0;
  }
  if (removed) {
    debug_print("ip:%s has been removed", from.c_str());
  } else {
    debug_print("ip:%s do not exist", from.c_str());
  }
}

void add_port_map(int from, int to) {
  Redirections& r = redirections();
  {
    std::lock_guard<platform::Mutex> guard(r);
    r.ports[from] = to;
  }
  debug_print("set port:%d mapping to port:%d", from, to);
}

void delete_port_map(int from) {
  Redirections& r = redirections();
  bool removed;
  {
    std::lock_guard<platform::Mutex> guard(r);
    removed = r.ports.erase(from) > 0;
  }
  if (removed) {
    debug_print("port:%d has been removed", from);
  } else {
    debug_print("port:%d do not exist", from);
  }
}

void open_bind_port(unsigned int start, unsigned int end) {
  Redirections& r = redirections();
  {
    std::lock_guard<platform::Mutex> guard(r);
    if (start <= end) {
      r.range = LocalPortRange{true, start, end};
      return;
    }
    r.range.on = false;
  }
  error_print("Unacceptable port range");
}

void close_bind_port() {
  Redirections& r = redirections();
  std::lock_guard<platform::Mutex> guard(r);
  r.range.on = false;
}

bool is_bind_port() { return local_port_range().on; }

unsigned int get_start_port() { return local_port_range().start; }

unsigned int get_end_port() { return local_port_range().end; }

bool find_ip_map(const std::string& from, std::string& to) {
  Redirections& r = redirections();
  std::lock_guard<platform::Mutex> guard(r);
  const auto it = r.ips.find(from);
  if (it == r.ips.end()) return false;
  to = it->second;
  return true;
}

bool find_port_map(int from, int& to) {
  Redirections& r = redirections();
  std::lock_guard<platform::Mutex> guard(r);
  const auto it = r.ports.find(from);
  if (it == r.ports.end()) return false;
  to = it->second;
  return true;
}

LocalPortRange local_port_range() {
  Redirections& r = redirections();
  std::lock_guard<platform::Mutex> guard(r);
  return r.range;
}

}  // namespace com::zarq::kvr::gateway
