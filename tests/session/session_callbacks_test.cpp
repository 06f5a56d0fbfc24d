// The record of a session's callbacks under way, which every end of the session reads: which
// callbacks begin, and which of those under way an end waits for.
#include "session/session_callbacks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "process/lifetime/lifecycle.h"

namespace gw = com::zarq::kvr::gateway;
using gw::detail::SessionCallbacks;
using namespace std::chrono_literals;

namespace kvr_test {
namespace {

// A callback of `run` on a thread of its own, under way from its making until Return().
class CallElsewhere {
 public:
  CallElsewhere(SessionCallbacks& record, gw::Lifecycle& life, uint64_t run)
      : thread_([this, &record, &life, run] {
          const SessionCallbacks::Call call(record, life, run);
          began_.set_value(static_cast<bool>(call));
          released_.get_future().wait();
        }) {}
  ~CallElsewhere() {
    Return();
    thread_.join();
  }

  bool Began() { return began_future_.get(); }
  void Return() {
    if (!returned_) released_.set_value();
    returned_ = true;
  }

 private:
  std::promise<bool> began_;
  std::future<bool> began_future_ = began_.get_future();
  std::promise<void> released_;
  bool returned_ = false;
  std::thread thread_;
};

// Whether a callback of `run` begins on the calling thread (it returns at once).
bool begins(SessionCallbacks& record, gw::Lifecycle& life, uint64_t run) {
  return static_cast<bool>(SessionCallbacks::Call(record, life, run));
}

// An end's wait on a thread of its own.
std::future<void> wait_others(SessionCallbacks& record, uint64_t before) {
  return std::async(std::launch::async, [&record, before] {
    SessionCallbacks::Ending ending(record);
    ending.WaitOthers(before);
  });
}

TEST(SessionCallbacksTest, NoCallbackBeginsOnceACloseOrTheEndOvertookItsRun) {
  gw::Lifecycle life;
  SessionCallbacks record;
  const uint64_t first = life.run();
  EXPECT_TRUE(begins(record, life, first));
  life.Interrupt();  // a Close
  EXPECT_FALSE(begins(record, life, first));
  const uint64_t second = life.run();
  EXPECT_TRUE(begins(record, life, second));
  life.Retire();  // the end
  EXPECT_FALSE(begins(record, life, second));
}

TEST(SessionCallbacksTest, AnEndWaitsForTheCallbacksOfTheRunsItOvertookOnOtherThreads) {
  gw::Lifecycle life;
  SessionCallbacks record;
  const uint64_t run = life.run();
  // The calling thread's own callback: never waited for.
  {
    const SessionCallbacks::Call own(record, life, run);
    SessionCallbacks::Ending ending(record);
    ending.WaitOthers(run + 1);
  }
  CallElsewhere other(record, life, run);
  ASSERT_TRUE(other.Began());
  // Of a run it did not overtake: not waited for.
  EXPECT_EQ(wait_others(record, run).wait_for(10s), std::future_status::ready);
  auto end = wait_others(record, run + 1);
  EXPECT_EQ(end.wait_for(300ms), std::future_status::timeout) << "the end did not wait";
  other.Return();
  EXPECT_EQ(end.wait_for(10s), std::future_status::ready);
}

// Each thread inside a callback ends the session while the other's callback is under way: each end
// returns, whichever began first.
TEST(SessionCallbacksTest, TwoEndsAtOnceWaitForNeitherCallback) {
  gw::Lifecycle life;
  SessionCallbacks record;
  const uint64_t run = life.run();
  std::promise<void> first_waits;
  std::promise<void> second_ends;
  auto first = std::async(std::launch::async, [&] {
    const SessionCallbacks::Call call(record, life, run);
    second_ends.get_future().wait();
    SessionCallbacks::Ending ending(record);
    first_waits.set_value();
    ending.WaitOthers(run + 1);
  });
  auto second = std::async(std::launch::async, [&] {
    const SessionCallbacks::Call call(record, life, run);
    second_ends.set_value();
    first_waits.get_future().wait();
    SessionCallbacks::Ending ending(record);
    ending.WaitOthers(run + 1);
  });
  EXPECT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace kvr_test
