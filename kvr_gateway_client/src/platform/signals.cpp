/*
 * Sets SIGPIPE to be ignored only while its disposition is still the default, reading and setting
 * it under one static lock.
 */
#include "platform/signals.h"
#include "platform/mutex.h"

#include <signal.h>

#include <mutex>

namespace com::zarq::kvr::gateway::platform {

void ignore_broken_pipe_signal() {
  static platform::Mutex lock;
  std::lock_guard<platform::Mutex> guard(lock);
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return;
  // A siginfo handler or any non-default disposition is the host's, left alone.
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace com::zarq::kvr::gateway::platform
