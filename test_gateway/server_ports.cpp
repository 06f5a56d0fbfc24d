/*
 * Keeps each server's port by name in one table, with a single mutex around every registration and
 * lookup.
 */
#include "server_ports.h"

#include <map>
#include <mutex>

namespace kvr_test_gateway {

namespace {

std::mutex g_mutex;
std::map<std::string, int>& ports() {
  static std::map<std::string, int> table;
  return table;
}

}  // namespace

void register_server_port(const std::string& name, int port) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A repeated name overwrites its earlier port.
  ports()[name] = port;
}

int server_port(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto it = ports().find(name);
  return it == ports().end() ? 0 : it->second;
}

}  // namespace kvr_test_gateway
