// The record of a session's callbacks under way, which every end of the session reads: which
// callbacks begin, and which of those under way an end waits for.
#include "session/session_callbacks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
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

// Each thread inside a callback ends the session while the other's callback is under way. The end
// that began first waits for no thread of the later one, so it returns; the later one waits for
// the earlier ender, inside its end and then in its callback, so a handler that a delete frees is
// never freed under it. The threads are left behind, not joined, when an end hangs: the test
// fails within seconds.
TEST(SessionCallbacksTest, TheLaterOfTwoEndsWaitsForTheEarlierEndersCallback) {
  struct Meeting {
    gw::Lifecycle life;
    SessionCallbacks record;
    std::promise<void> second_in_callback;
    std::promise<void> first_began;
    std::promise<void> first_waits;
    std::promise<void> first_returned;
    std::promise<void> first_callback_returns;
    std::promise<void> first_done;
    std::promise<void> second_done;
  };
  const auto m = std::make_shared<Meeting>();
  const uint64_t run = m->life.run();
  auto first_returned = m->first_returned.get_future();
  auto first_done = m->first_done.get_future();
  auto second_done = m->second_done.get_future();
  std::thread([m, run] {
    {
      const SessionCallbacks::Call call(m->record, m->life, run);
      m->second_in_callback.get_future().wait();
      {
        SessionCallbacks::Ending ending(m->record);
        m->first_began.set_value();
        // Inside its end, before its wait: as while its Close drops the streams.
        m->first_waits.get_future().wait();
        ending.WaitOthers(run + 1);
      }
      m->first_returned.set_value();
      m->first_callback_returns.get_future().wait();
    }
    m->first_done.set_value();
  }).detach();
  std::thread([m, run] {
    {
      const SessionCallbacks::Call call(m->record, m->life, run);
      m->second_in_callback.set_value();
      m->first_began.get_future().wait();
      SessionCallbacks::Ending ending(m->record);
      ending.WaitOthers(run + 1);
    }
    m->second_done.set_value();
  }).detach();

  EXPECT_EQ(second_done.wait_for(300ms), std::future_status::timeout)
      << "the later end returned while the earlier ender was inside its end";
  m->first_waits.set_value();
  EXPECT_EQ(first_returned.wait_for(10s), std::future_status::ready)
      << "the earlier end waited for the later one's callback";
  EXPECT_EQ(second_done.wait_for(300ms), std::future_status::timeout)
      << "the later end returned while the earlier ender's callback was under way";
  m->first_callback_returns.set_value();
  EXPECT_EQ(second_done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first_done.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace kvr_test
