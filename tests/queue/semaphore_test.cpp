/*
 * Tests Semaphore's counting, its polling, timed and blocking waits, and that a timed wait
 * interrupted by signals still runs to its timeout or returns the post.
 */
#include "platform/semaphore.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace gw = com::zarq::kvr::gateway;
using Clock = std::chrono::steady_clock;

namespace {

void no_op(int) {}

// A handler without SA_RESTART, so a signal really interrupts a blocked wait.
void install_interrupting_handler() {
  struct sigaction action {};
  action.sa_handler = no_op;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGUSR1, &action, nullptr);
}

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(SemaphoreTest, CountsPostsAndTimesOutWhenEmpty) {
  // Two units: TryWait and TimedWait(0) take them, so the third TryWait fails and TimedWait(60)
  // must last at least 55 ms, leaving 5 ms slack for clock granularity.
  gw::Semaphore sem(2);
  EXPECT_TRUE(sem.TryWait());
  EXPECT_TRUE(sem.TimedWait(0));
  EXPECT_FALSE(sem.TryWait());
  const auto start = Clock::now();
  EXPECT_FALSE(sem.TimedWait(60));
  EXPECT_GE(elapsed_ms(start), 55);
  EXPECT_TRUE(sem.Post());
  EXPECT_TRUE(sem.TimedWait(1000));
}

TEST(SemaphoreTest, PostWakesABlockedWaiter) {
  gw::Semaphore sem;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    sem.Wait();
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(woke);
  sem.Post();
  waiter.join();
  EXPECT_TRUE(woke);
}

// Signals arriving during a wait neither end it early nor make it miss the post.
TEST(SemaphoreTest, SignalsDoNotEndAWait) {
  install_interrupting_handler();
  for (bool posted : {false, true}) {
    gw::Semaphore sem;
    std::atomic<bool> done{false};
    // Starts opposite to the expected result, so only the waiter's own return value can pass.
    bool result = !posted;
    long waited = 0;
    std::thread waiter([&] {
      const auto start = Clock::now();
      result = sem.TimedWait(300);
      waited = elapsed_ms(start);
      done = true;
    });
    // Up to ten signals, one every 10 ms (about 100 ms in all), stopping once the waiter has
    // finished.
    for (int i = 0; i < 10 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pthread_kill(waiter.native_handle(), SIGUSR1);
    }
    if (posted) sem.Post();
    waiter.join();
    EXPECT_EQ(result, posted);
    // Unposted, the wait must still take nearly its full 300 ms.
    if (!posted) EXPECT_GE(waited, 295);
  }
}

}  // namespace
