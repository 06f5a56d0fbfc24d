/*
 * Tests ignore_broken_pipe_signal on SIGPIPE. From the default action, a write to a closed socket
 * peer must fail with EPIPE. A handler the host already installed must stay in place.
 */
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/signals.h"

namespace platform = com::zarq::kvr::gateway::platform;

namespace {

void host_handler(int) {}

void set_disposition(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &action, nullptr), 0);
}

// A null new action reads the current disposition without changing it.
void (*disposition())(int) {
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  return current.sa_handler;
}

TEST(BrokenPipeTest, AWriteToAClosedPeerFailsInsteadOfEndingTheProcess) {
  set_disposition(SIG_DFL);
  platform::ignore_broken_pipe_signal();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  close(fds[1]);
  errno = 0;
  EXPECT_EQ(write(fds[0], "x", 1), -1);  // with the default action this would end the test
  EXPECT_EQ(errno, EPIPE);
  close(fds[0]);
}

TEST(BrokenPipeTest, AHandlerOfTheHostIsKept) {
  set_disposition(host_handler);
  platform::ignore_broken_pipe_signal();
  EXPECT_EQ(disposition(), &host_handler);
  // Puts the default back so the other test starts from a known disposition.
  set_disposition(SIG_DFL);
}

}  // namespace
