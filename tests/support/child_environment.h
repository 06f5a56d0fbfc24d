#ifndef KVR_TESTS_SUPPORT_CHILD_ENVIRONMENT_H
#define KVR_TESTS_SUPPORT_CHILD_ENVIRONMENT_H

// Child processes of a test: the environment they start with, and a bounded wait for their end.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kvr_test {

// This process's environment for a child, with `entries` ("NAME=value") in place of the
// inherited variables of the same names. Built before fork, so the child only execs.
inline std::vector<std::string> child_environment(const std::vector<std::string>& entries) {
  std::vector<std::string> out = entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& mine : entries) replaced = replaced || mine.compare(0, name.size(), name) == 0;
    if (!replaced) out.push_back(entry);
  }
  return out;
}

// argv or envp for exec: pointers into `texts`, ending with a null pointer.
inline std::vector<char*> exec_pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& t : texts) pointers.push_back(&t[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// Waits up to `bound` for child `pid` to end, its wait status in *status; past it the child is
// killed and reaped, and false comes back.
inline bool wait_child(pid_t pid, std::chrono::milliseconds bound, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (waitpid(pid, status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kvr_test

#endif
