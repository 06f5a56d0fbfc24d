#ifndef KVR_TESTS_SUPPORT_TEST_GATEWAY_H
#define KVR_TESTS_SUPPORT_TEST_GATEWAY_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvr_test {

// The password that every gateway started here expects of a password login, encoded with
// kTestEncodeKey (support/protocol_env.h), the key the protocol tests set.
constexpr const char* kTestPassword = "pw";

// The project's test gateway as a child process (see test_gateway/main.cpp for its options).
// The constructor starts it and waits until it has reported its ports; the destructor stops it
// and reaps it. The child also ends when this process dies, so no gateway outlives its test.
// The gateway checks discovery logins against kTestEncodeKey and kTestPassword.
class TestGateway {
 public:
  // `args` are the gateway's options, e.g. {"--server", "d1:plain:echo"}.
  explicit TestGateway(const std::vector<std::string>& args,
                       std::chrono::milliseconds start_timeout = std::chrono::seconds(10));
  ~TestGateway();
  TestGateway(const TestGateway&) = delete;
  TestGateway& operator=(const TestGateway&) = delete;

  // Whether the gateway started and reported "ready".
  bool ready() const { return ready_; }
  // The port of a named server; 0 when it has none.
  int port(const std::string& name) const;

  // Waits for the next event line, not taken before, that starts with `prefix`, takes it and
  // returns it; an empty text when none came within `timeout`.
  std::string wait_event(const std::string& prefix,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Every event line so far, taken or not.
  std::vector<std::string> events() const;

  // Ends the gateway (closing its input, then killing it after a grace period) and reaps it.
  void stop();

 private:
  void read_events(int fd);

  pid_t pid_ = -1;
  int input_fd_ = -1;  // the gateway's standard input; closing it ends the gateway
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<bool> taken_;
  std::map<std::string, int> ports_;
  bool ready_ = false;
  bool ended_ = false;
};

// The path of the gateway program built with the tests.
const char* test_gateway_path();

}  // namespace kvr_test

#endif
