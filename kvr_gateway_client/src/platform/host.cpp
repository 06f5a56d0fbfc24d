#include "platform/host.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

namespace com::zarq::kvr::gateway::platform {

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // gethostname may leave a cut name without its NUL; the last byte stays 0.
  if (gethostname(name, sizeof(name) - 1) == 0 && name[0] != '\0') return name;
  struct utsname info {};
  if (uname(&info) == 0) return info.nodename;
  return std::string();
}

int process_id() { return static_cast<int>(getpid()); }

long thread_id() { return static_cast<long>(gettid()); }

}  // namespace com::zarq::kvr::gateway::platform
