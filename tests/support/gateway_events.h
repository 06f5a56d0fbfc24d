#ifndef KVR_TESTS_SUPPORT_GATEWAY_EVENTS_H
#define KVR_TESTS_SUPPORT_GATEWAY_EVENTS_H

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_gateway.h"

namespace kvr_test {

// Reading the test gateway's event lines (see test_gateway/main.cpp).

// The value of "key=value" in an event line; empty when absent.
inline std::string field(const std::string& event, const std::string& key) {
  const std::string marker = " " + key + "=";
  const size_t at = event.find(marker);
  if (at == std::string::npos) return std::string();
  const size_t from = at + marker.size();
  return event.substr(from, event.find(' ', from) - from);
}

// The peer port of an event line ("login d1 40312 type=3 ..." gives "40312").
inline std::string peer_port(const std::string& event) {
  const size_t first = event.find(' ');
  const size_t second = first == std::string::npos ? first : event.find(' ', first + 1);
  if (second == std::string::npos) return std::string();
  return event.substr(second + 1, event.find(' ', second + 1) - second - 1);
}

// Event lines so far that start with `prefix`, taken or not.
inline std::vector<std::string> events_with(const TestGateway& gateway, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& line : gateway.events()) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

// How many event lines so far start with `prefix`, taken or not.
inline int count_events(const TestGateway& gateway, const std::string& prefix) {
  return static_cast<int>(events_with(gateway, prefix).size());
}

// Waits until at least `n` event lines start with `prefix` (the gateway reports an event
// before it answers, but this process may read it later) and returns how many there are.
inline size_t wait_events(const TestGateway& gateway, const std::string& prefix, size_t n,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const size_t seen = events_with(gateway, prefix).size();
    if (seen >= n || std::chrono::steady_clock::now() >= deadline) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits until the session that `login_event` ("login d1 40312 ...") opened has ended. The
// gateway reports "closed d1 40312" once it is over, whether it read the client's end ("eof")
// or a push to the closed connection failed first.
inline bool session_ended(const TestGateway& gateway, const std::string& login_event) {
  const size_t name = login_event.find(' ') + 1;
  const std::string server = login_event.substr(name, login_event.find(' ', name) - name);
  return wait_events(gateway, "closed " + server + " " + peer_port(login_event), 1) == 1;
}

}  // namespace kvr_test

#endif
