#include <sys/utsname.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "platform/host.h"

namespace platform = com::zarq::kvr::gateway::platform;

namespace {

TEST(HostTest, NamesThisHostAndProcess) {
  struct utsname info {};
  ASSERT_EQ(uname(&info), 0);
  EXPECT_EQ(platform::host_name(), info.nodename);
  EXPECT_EQ(platform::process_id(), static_cast<int>(getpid()));
}

TEST(HostTest, ThreadIdsAreTheKernelsAndDifferPerThread) {
  const long main_id = platform::thread_id();
  const long other_id = std::async(std::launch::async, [] { return platform::thread_id(); }).get();
  EXPECT_GT(main_id, 0);
  EXPECT_GT(other_id, 0);
  EXPECT_NE(main_id, other_id);
  // The test's main thread is the process's first thread, whose id is the process id.
  EXPECT_EQ(main_id, static_cast<long>(getpid()));
}

}  // namespace
