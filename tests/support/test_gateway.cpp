/*
 * Runs the project's test gateway as a child process and turns what it prints into state a test
 * can wait on. The constructor wires the child's standard input and output to two pipes, forks and
 * execs it, then starts a reader thread and waits until that thread has seen "ready" or the end of
 * output. The reader is the only writer of lines_, taken_, ports_, ready_ and ended_; all of them
 * sit under mutex_, and every change wakes changed_ so that wait_event and the start wait can
 * re-check. stop closes the child's input, gives it time to leave, kills it if needed, reaps it
 * and joins the reader.
 */
#include "support/test_gateway.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "support/child_environment.h"
#include "support/protocol_env.h"
#include "test_gateway/credentials.h"

namespace kvr_test {

const char* test_gateway_path() { return KVR_TEST_GATEWAY_PATH; }

TestGateway::TestGateway(const std::vector<std::string>& args,
                         std::chrono::milliseconds start_timeout) {
  int to_child[2];
  int from_child[2];
  // O_CLOEXEC keeps these ends out of any other program this process starts; the dup2 copies made
  // in the child carry no such flag, so only its standard input and output stay open across
  // execve.
  if (pipe2(to_child, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  // Everything the child needs is prepared before fork: after it only exec-safe calls run.
  std::vector<std::string> argv_text;
  argv_text.push_back(test_gateway_path());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv = exec_pointers(argv_text);
  // The discovery server's account: the key and the password the tests log in with.
  std::vector<std::string> env_text = child_environment(
      {std::string(kvr_test_gateway::kEncodeKeyVariable) + "=" + kTestEncodeKey,
       std::string(kvr_test_gateway::kPasswordVariable) + "=" + kTestPassword});
  std::vector<char*> env = exec_pointers(env_text);
  // Taken before fork so that the child can compare it with getppid.
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal would never come; the child's
    // parent is then no longer this pid, so it leaves at once.
    if (getppid() != parent) _exit(127);  // the parent died before prctl
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    execve(argv[0], argv.data(), env.data());
    _exit(127);
  }
  // The parent drops the child's ends: while from_child[1] stayed open here, the reader would
  // never see end of output, and while to_child[0] stayed open, closing input_fd_ would not end
  // the child's input.
  close(to_child[0]);
  close(from_child[1]);
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(to_child[1]);
    close(from_child[0]);
    return;
  }
  input_fd_ = to_child[1];
  const int output_fd = from_child[0];
  // Started before the wait below, since this thread is what sets ready_.
  reader_ = std::thread([this, output_fd] { read_events(output_fd); });

  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, start_timeout, [this] { return ready_ || ended_; });
  if (!ready_) {
    lock.unlock();
    ADD_FAILURE() << "the test gateway did not start: " << test_gateway_path();
    // The lock is released first because stop joins the reader, which needs mutex_ to finish.
    stop();
  }
}

TestGateway::~TestGateway() { stop(); }

void TestGateway::read_events(int fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of output (the child exited or its exec failed); any error other than EINTR also
    // ends the reading.
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t end;
    // A part line stays in pending until its newline comes; one left without a newline at end of
    // output is dropped.
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      std::lock_guard<std::mutex> lock(mutex_);
      // "port d1 40312" gives ports_["d1"] = 40312; port lines and "ready" never become event
      // lines.
      if (line.compare(0, 5, "port ") == 0) {
        std::istringstream in(line.substr(5));
        std::string name;
        int port = 0;
        if (in >> name >> port) ports_[name] = port;
      } else if (line == "ready") {
        ready_ = true;
      } else {
        lines_.push_back(line);
        // taken_ grows with lines_, so index i always names the same line in both.
        taken_.push_back(false);
      }
      changed_.notify_all();
    }
  }
  close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

int TestGateway::port(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = ports_.find(name);
  return it == ports_.end() ? 0 : it->second;
}

std::string TestGateway::wait_event(const std::string& prefix,
                                    std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::string found;
  // Each wake scans from the first line, so the earliest untaken match wins and is marked taken; a
  // later call with the same prefix gets the next one. It returns empty on timeout or once the
  // output has ended with no match.
  changed_.wait_for(lock, timeout, [&] {
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (!taken_[i] && lines_[i].compare(0, prefix.size(), prefix) == 0) {
        taken_[i] = true;
        found = lines_[i];
        return true;
      }
    }
    return ended_;
  });
  return found;
}

std::vector<std::string> TestGateway::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void TestGateway::stop() {
  if (input_fd_ >= 0) {
    close(input_fd_);
    input_fd_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    pid_t done = 0;
    // 300 tries 10 ms apart give about 3 s.
    for (int i = 0; i < 300 && done == 0; ++i) {  // up to 3 s to leave on its own
      done = waitpid(pid_, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
      kill(pid_, SIGKILL);
      // Retried only when a signal interrupts the wait.
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }
  // The reader ends once the child's output closes, which its exit brings about.
  if (reader_.joinable()) reader_.join();
}

}  // namespace kvr_test
