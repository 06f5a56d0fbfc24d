#ifndef KVR_TESTS_SUPPORT_HOST_PROCESS_H
#define KVR_TESTS_SUPPORT_HOST_PROCESS_H

// A host program of the tests (tests/<area>/hosts/) run as a process of its own, so that its
// library was never set up before it starts.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_environment.h"
#include "support/temp_dir.h"

namespace kvr_test {

// How a host program ended: within its bound or not, its wait status, and what it wrote.
struct HostRun {
  bool ended = false;
  int status = 0;
  std::string output;
};

// Runs the host `args[0]` with `args` and this process's environment with `environment`
// ("NAME=value") in it, for at most `bound` (past it the host is killed).
inline HostRun run_host(const std::vector<std::string>& args, std::chrono::seconds bound,
                        const std::vector<std::string>& environment = {}) {
  TempDir dir;
  const std::string log = (dir.path() / "host.log").string();
  std::vector<std::string> texts = args;
  std::vector<char*> argv = exec_pointers(texts);
  std::vector<std::string> environment_texts = child_environment(environment);
  std::vector<char*> envp = exec_pointers(environment_texts);
  HostRun run;
  // After fork only exec-safe calls run.
  const pid_t host = fork();
  if (host == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (host <= 0) {
    run.output = "fork failed";
    return run;
  }
  run.ended = wait_child(host, bound, &run.status);
  std::stringstream output;
  output << std::ifstream(log).rdbuf();
  run.output = output.str();
  return run;
}

// Runs the host as run_host does; fails the test unless it exits with 0 within `bound`, showing
// what it wrote.
inline void expect_host_succeeds(const std::vector<std::string>& args, std::chrono::seconds bound,
                                 const std::vector<std::string>& environment = {}) {
  const HostRun run = run_host(args, bound, environment);
  ASSERT_TRUE(run.ended) << "the host did not end within " << bound.count() << " s\n" << run.output;
  ASSERT_TRUE(WIFEXITED(run.status))
      << "the host was ended by signal " << WTERMSIG(run.status) << "\n"
      << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
}

}  // namespace kvr_test

#endif
