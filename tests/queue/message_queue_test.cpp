#include "kvr_gateway/message_queue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/bounded_wait.h"
#include "support/tracked_message.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;
using gw::MessageQueue;
using gw::VantrelMessage;
using kvr_test::TrackedMessage;
using Clock = std::chrono::steady_clock;

namespace {

// The queue never looks behind a pointer it carries (except when matching ids), so sequence
// numbers can travel as fake pointers.
VantrelMessage* as_message(uintptr_t n) { return reinterpret_cast<VantrelMessage*>(n); }
uintptr_t as_number(VantrelMessage* m) { return reinterpret_cast<uintptr_t>(m); }

int put(MessageQueue& queue, uintptr_t n) {
  VantrelMessage* message = as_message(n);
  return queue.PutMessage(message);
}

// Elements a block of the ring holds; a ring of one block grows with the next one.
constexpr uintptr_t kBlock = 511;
// Enough to grow the ring by hundreds of blocks.
constexpr uintptr_t kBurst = 803 * kBlock;

TEST(MessageQueueTest, EmptyQueueTakesNothingAndLeavesTheArgument) {
  MessageQueue queue;
  VantrelMessage* message = as_message(77);
  EXPECT_FALSE(queue.TryGetMessage(message));
  EXPECT_FALSE(queue.GetAMessage(message, 0));
  EXPECT_EQ(as_number(message), 77u);
  EXPECT_EQ(queue.count(), 0u);
  EXPECT_TRUE(queue.empty());
  const auto start = Clock::now();
  EXPECT_FALSE(queue.GetAMessage(message, 50));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
  EXPECT_EQ(as_number(message), 77u);
  EXPECT_EQ(queue.count(), 0u);
}

// Filling past the first block adds blocks; everything still comes out in order, and the ring
// keeps working (wrapping through old and new blocks) afterwards.
TEST(MessageQueueTest, GrowsPastTheFirstBlockAndKeepsOrder) {
  MessageQueue queue;
  EXPECT_EQ(queue.capacity(), kBlock);
  const uintptr_t total = kBurst + 3 * 512 + 7;
  for (uintptr_t i = 1; i <= total; ++i) ASSERT_EQ(put(queue, i), 0);
  EXPECT_EQ(queue.count(), total);
  uintptr_t expected = 1;
  VantrelMessage* message = nullptr;
  // Take half, refill as much, then drain: the second round reuses the emptied blocks.
  for (uintptr_t i = 0; i < total / 2; ++i) {
    ASSERT_TRUE(queue.TryGetMessage(message));
    ASSERT_EQ(as_number(message), expected++);
  }
  for (uintptr_t i = total + 1; i <= total + total / 2; ++i) ASSERT_EQ(put(queue, i), 0);
  while (queue.TryGetMessage(message)) ASSERT_EQ(as_number(message), expected++);
  EXPECT_EQ(expected, total + total / 2 + 1);
  EXPECT_TRUE(queue.empty());
}

// What a burst grew goes back once the queue is empty, from wherever in its block the ring
// stands; the ring then keeps its order through growing again and wrapping.
TEST(MessageQueueTest, FreeSpareBlocksKeepsOneBlockThatStillWorks) {
  MessageQueue queue;
  uintptr_t next_in = 1;
  uintptr_t expected = 1;
  VantrelMessage* message = nullptr;
  for (const uintptr_t burst : {kBlock * 7 + 100, kBlock / 2, kBlock * 3 + 1}) {
    SCOPED_TRACE(burst);
    for (uintptr_t i = 0; i < burst; ++i) ASSERT_EQ(put(queue, next_in++), 0);
    EXPECT_GE(queue.capacity(), burst);
    while (queue.TryGetMessage(message)) ASSERT_EQ(as_number(message), expected++);
    queue.FreeSpareBlocks();
    EXPECT_EQ(queue.capacity(), kBlock);
    EXPECT_TRUE(queue.empty());
  }
  EXPECT_EQ(expected, next_in);
}

// One producer, one consumer, millions of messages: strict order, none lost or repeated. The
// consumer mixes the polling take with the blocking one, so both the spin and the semaphore
// are crossed many times; the producer pauses now and then to make the consumer wait. A put
// that does not wake a blocked take, or a message lost, stops the consumer, and the test fails
// within its bound instead of waiting for ever.
TEST(MessageQueueTest, TwoThreadsKeepStrictOrder) {
  MessageQueue queue;
  constexpr uintptr_t kTotal = 3000000;
  constexpr int kWakeBoundMs = 5000;
  std::thread producer([&] {
    for (uintptr_t i = 1; i <= kTotal; ++i) {
      ASSERT_EQ(put(queue, i), 0);
      if (i % 500000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  struct Outcome {
    uintptr_t taken = 0;
    bool in_order = true;
    bool woken = true;
  };
  auto consumer = std::async(std::launch::async, [&] {
    Outcome out;
    VantrelMessage* message = nullptr;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (out.taken < kTotal && out.in_order && Clock::now() < deadline) {
      // The producer never pauses for long: a blocking take that times out was not woken.
      const bool blocking = (out.taken + 1) % 3 == 0;
      const bool got =
          blocking ? queue.GetAMessage(message, kWakeBoundMs) : queue.TryGetMessage(message);
      if (!got) {
        if (!blocking) continue;
        out.woken = false;
        break;
      }
      out.in_order = as_number(message) == ++out.taken;
    }
    return out;
  });
  kvr_test::ready_or_exit(consumer, std::chrono::seconds(20), "the consumer's takes");
  producer.join();
  const Outcome out = consumer.get();
  EXPECT_TRUE(out.woken) << "a blocking take was not woken by a put, after " << out.taken;
  EXPECT_TRUE(out.in_order) << "at " << out.taken;
  EXPECT_EQ(out.taken, kTotal);
  EXPECT_TRUE(queue.empty());
}

// A consumer blocked without limit is woken by the next put; while it waits, count stays 0.
TEST(MessageQueueTest, PutWakesABlockedConsumer) {
  for (int timeout_ms : {-1, 5000}) {
    MessageQueue queue;
    std::atomic<bool> done{false};
    VantrelMessage* taken = nullptr;
    bool got = false;
    std::thread consumer([&] {
      got = queue.GetAMessage(taken, timeout_ms);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_FALSE(done);
    EXPECT_EQ(queue.count(), 0u);
    put(queue, 42);
    consumer.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(as_number(taken), 42u);
    EXPECT_EQ(queue.count(), 0u);
  }
}

// A pipeline stage's take, with and without its spin, against batches of every size (across
// block edges), some put while the stage sleeps: everything comes out once and in order. The
// stage waits long for each message, and the producer never pauses for long, so a take that
// runs out means that a batch did not wake the sleeping stage: the test then fails within
// that bound instead of waiting for ever.
TEST(MessageQueueTest, BatchesReachASleepingStageInOrder) {
  MessageQueue queue;
  constexpr uintptr_t kTotal = 60000;
  constexpr int kWakeBoundMs = 3000;
  auto stage = std::async(std::launch::async, [&] {
    std::vector<uintptr_t> seen;
    VantrelMessage* message = nullptr;
    bool spin = false;
    while (seen.size() < kTotal) {
      if (!queue.WaitForMessage(message, kWakeBoundMs, spin)) break;
      seen.push_back(as_number(message));
      spin = !spin;
    }
    return seen;
  });
  std::vector<VantrelMessage*> batch;
  uintptr_t next = 1;
  for (size_t size = 1; next <= kTotal; size = size % 700 + 37) {
    batch.clear();
    for (size_t i = 0; i < size && next <= kTotal; ++i) batch.push_back(as_message(next++));
    ASSERT_EQ(queue.PutMessages(batch.data(), batch.size()), batch.size());
    if (size % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kvr_test::ready_or_exit(stage, std::chrono::seconds(10), "the stage's takes");
  const std::vector<uintptr_t> seen = stage.get();
  ASSERT_EQ(seen.size(), kTotal) << "a batch did not wake the stage within " << kWakeBoundMs
                                 << " ms";
  for (uintptr_t i = 0; i < kTotal; ++i) ASSERT_EQ(seen[i], i + 1);
  EXPECT_TRUE(queue.empty());
  VantrelMessage* none = nullptr;
  EXPECT_FALSE(queue.WaitForMessage(none, 1, true));
}

// A timed take that gives up must not swallow a unit: the next put is counted and taken.
TEST(MessageQueueTest, TimedOutTakeLeavesTheCountRight) {
  MessageQueue queue;
  VantrelMessage* message = nullptr;
  for (int round = 1; round <= 20; ++round) {
    EXPECT_FALSE(queue.GetAMessage(message, 1));
    put(queue, static_cast<uintptr_t>(round));
    EXPECT_EQ(queue.count(), 1u);
    ASSERT_TRUE(queue.GetAMessage(message, 1000));
    EXPECT_EQ(as_number(message), static_cast<uintptr_t>(round));
  }
}

// Several threads waiting in GetAMessage at once each take distinct messages, in queue order.
TEST(MessageQueueTest, ConcurrentBlockingConsumersShareWithoutLossOrRepeat) {
  MessageQueue queue;
  constexpr uintptr_t kTotal = 400000;
  constexpr int kConsumers = 3;
  std::vector<std::vector<uintptr_t>> seen(kConsumers);
  std::atomic<uintptr_t> taken{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      VantrelMessage* message = nullptr;
      while (taken.load() < kTotal) {
        if (queue.GetAMessage(message, 20)) {
          seen[c].push_back(as_number(message));
          ++taken;
        }
      }
    });
  }
  for (uintptr_t i = 1; i <= kTotal; ++i) put(queue, i);
  for (auto& t : consumers) t.join();
  std::vector<bool> hit(kTotal + 1, false);
  for (const auto& list : seen) {
    for (size_t i = 0; i < list.size(); ++i) {
      ASSERT_FALSE(hit[list[i]]) << "taken twice: " << list[i];
      hit[list[i]] = true;
      if (i > 0) ASSERT_LT(list[i - 1], list[i]);
    }
  }
  for (uintptr_t i = 1; i <= kTotal; ++i) ASSERT_TRUE(hit[i]) << "lost: " << i;
}

TEST(MessageQueueTest, TakeByIdDeletesOthersAndTimesOut) {
  std::atomic<int> deleted{0};
  MessageQueue queue;
  VantrelMessage* message = nullptr;
  for (VantrelMessage* m :
       {static_cast<VantrelMessage*>(
            TrackedMessage::with_body(&deleted, model::MD_SUBSCRIBE_RESPONSE, 1)),
        static_cast<VantrelMessage*>(new TrackedMessage(&deleted)),  // no body: never matches
        static_cast<VantrelMessage*>(
            TrackedMessage::with_body(&deleted, model::MD_SUBSCRIBE_RESPONSE, 3)),
        static_cast<VantrelMessage*>(
            TrackedMessage::with_body(&deleted, model::MD_SUBSCRIBE_RESPONSE, 4))}) {
    queue.PutMessage(m);
  }
  ASSERT_TRUE(queue.GetAMessageByMessageId(message, 3, 1000));
  EXPECT_EQ(message->body()->interactionid(), 3);
  EXPECT_EQ(deleted, 2);
  delete message;

  message = as_message(1);
  const auto start = Clock::now();
  EXPECT_FALSE(queue.GetAMessageByMessageId(message, 9, 60));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(55));
  EXPECT_EQ(message, nullptr);  // set to null when it deleted the message with id 4
  EXPECT_EQ(deleted, 4);
  EXPECT_TRUE(queue.empty());
}

// Two requests on one queue each get their own answer, whichever of them takes it off the
// queue; an answer nobody expects is deleted.
TEST(MessageQueueTest, TakeByIdServesTwoWaitersAtOnce) {
  std::atomic<int> deleted{0};
  MessageQueue queue;
  for (int round = 0; round < 200; ++round) {
    const int64_t a = 1000 + round * 2;
    const int64_t b = a + 1;
    int64_t got_a = 0;
    int64_t got_b = 0;
    // Announced before the answers can arrive, as a request does before it sends.
    queue.ExpectMessageId(a);
    queue.ExpectMessageId(b);
    auto waiter = [&queue](int64_t id, int64_t* got) {
      VantrelMessage* message = nullptr;
      if (queue.GetAMessageByMessageId(message, id, 5000)) {
        *got = message->body()->interactionid();
        delete message;
      }
    };
    std::thread first(waiter, a, &got_a);
    std::thread second(waiter, b, &got_b);
    std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 100));
    for (int64_t id : {round % 2 ? a : b, int64_t{1}, round % 2 ? b : a}) {
      VantrelMessage* m = TrackedMessage::with_body(&deleted, model::PLAYBACK_RESPONSE, id);
      queue.PutMessage(m);
    }
    first.join();
    second.join();
    queue.ForgetMessageId(a);
    queue.ForgetMessageId(b);
    ASSERT_EQ(got_a, a) << "round " << round;
    ASSERT_EQ(got_b, b) << "round " << round;
  }
  // Each round: its two answers (deleted by the waiters) and the stray one, which is deleted
  // by a waiter or still queued when the round ends.
  VantrelMessage* left = nullptr;
  while (queue.TryGetMessage(left)) delete left;
  EXPECT_EQ(deleted, 600);
}

// A series of answers for an announced id survives another caller's takes until it is taken
// or forgotten.
TEST(MessageQueueTest, AnnouncedSeriesIsKeptUntilTakenOrForgotten) {
  std::atomic<int> deleted{0};
  MessageQueue queue;
  queue.ExpectMessageId(7);
  for (int64_t id : {7, 7, 6, 7, 8}) {
    VantrelMessage* m = TrackedMessage::with_body(&deleted, model::MD_QUERY_RESPONSE, id);
    queue.PutMessage(m);
  }
  VantrelMessage* message = nullptr;
  ASSERT_TRUE(queue.GetAMessageByMessageId(message, 8, 1000));
  delete message;
  EXPECT_EQ(deleted, 2);  // 6, which nobody expects, and 8
  EXPECT_TRUE(queue.empty());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(queue.GetAMessageByMessageId(message, 7, 0));
    EXPECT_EQ(message->body()->interactionid(), 7);
    delete message;
  }
  EXPECT_EQ(deleted, 4);
  queue.ForgetMessageId(7);
  EXPECT_EQ(deleted, 5);
}

TEST(MessageQueueTest, DestroyingAQueueLeavesItsMessagesToTheOwner) {
  std::atomic<int> deleted{0};
  std::vector<VantrelMessage*> held;
  {
    MessageQueue queue;
    queue.set_name("work thread[3]");
    EXPECT_EQ(queue.name(), "work thread[3]");
    for (int i = 0; i < 3; ++i) {
      VantrelMessage* m = new TrackedMessage(&deleted);
      held.push_back(m);
      queue.PutMessage(m);
    }
  }
  EXPECT_EQ(deleted, 0);
  for (VantrelMessage* m : held) delete m;
  EXPECT_EQ(deleted, 3);
}

}  // namespace
