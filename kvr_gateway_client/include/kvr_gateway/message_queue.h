#ifndef KVR_GATEWAY_MESSAGE_QUEUE_H
#define KVR_GATEWAY_MESSAGE_QUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

class Semaphore;
class VantrelMessage;

// First-in first-out queue of message pointers between threads, without an upper bound.
//
// Put and take run without a lock between one producer and one consumer: the pointers live in a
// ring of fixed blocks, and a counting semaphore lets a consumer wait for the next element. The
// ring starts as one block of 511 elements and grows by one block at a time when a put finds it
// full; it keeps the blocks it grew for the next burst, until FreeSpareBlocks or destruction.
//
// Threads: PutMessage is for one producer at a time. TryGetMessage is the lock-free take of a
// pipeline stage, the queue's only consumer. GetAMessage and GetAMessageByMessageId may be called
// by several consumers at once (two requests waiting on one response queue); they must not run
// together with TryGetMessage. count, empty and name may be read from any thread.
//
// The queue owns none of the messages: whoever takes one deletes it or hands it on, and messages
// still queued when the queue is destroyed are left to the queue's owner.
class KVR_EXPORT MessageQueue {
 public:
  MessageQueue();
  virtual ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Appends `message`. 0, or -1 when the ring is full and cannot grow for want of memory (the
  // message is then not queued and still belongs to the caller).
  int PutMessage(VantrelMessage*& message);
  // Appends `n` messages in order, waking a waiting consumer once. The number queued: all of
  // them unless the ring could not grow, the rest then still belonging to the caller.
  size_t PutMessages(VantrelMessage* const* messages, size_t n);

  // Takes the oldest message, waiting up to timeout_ms milliseconds for one (without limit when
  // negative). False on time-out, with `message` unchanged.
  bool GetAMessage(VantrelMessage*& message, int timeout_ms);

  // Takes the oldest message when there is one; false at once otherwise.
  bool TryGetMessage(VantrelMessage*& message);

  // The take of a pipeline stage, the queue's only consumer: as TryGetMessage, and when the
  // queue is empty it waits up to timeout_ms for the next put, first checking for one without
  // sleeping for kStageSpin when `spin` is set. False when none came.
  bool WaitForMessage(VantrelMessage*& message, int timeout_ms, bool spin);
  // Longer than the gaps of a busy road, short enough to cost little when traffic thins out.
  static constexpr std::chrono::microseconds kStageSpin{50};

  // Takes messages until one whose body carries interaction id `id` arrives and returns it.
  // Every other message on the way is deleted (and `message` set to null), except one whose id
  // is expected by another caller (see ExpectMessageId), which is kept for that caller.
  // timeout_ms bounds the whole take, whatever else arrives meanwhile (negative: no bound).
  // False when it runs out.
  bool GetAMessageByMessageId(VantrelMessage*& message, int64_t id, int timeout_ms);

  // Announces that a caller will take the messages with interaction id `id` through
  // GetAMessageByMessageId, until ForgetMessageId. A request that announces its id before it
  // sends keeps its answers even when another request takes them off the queue first, and
  // keeps every answer of a series between its takes. Calls nest.
  void ExpectMessageId(int64_t id);
  // Ends one ExpectMessageId; when nobody expects `id` any more, messages kept for it are
  // deleted.
  void ForgetMessageId(int64_t id);

  // Messages that can be taken; never below 0. A snapshot while other threads work.
  size_t count() const;
  bool empty() const;

  // Elements the ring holds without growing. A snapshot while the producer puts.
  size_t capacity() const;
  // Frees the blocks the ring grew, keeping one. Only while the queue is empty and nobody puts or
  // takes (a consumer may wait for the next element).
  void FreeSpareBlocks();

  void set_name(const std::string& name);
  std::string name() const;

 private:
  struct Block;

  // A new block of the ring, not linked into it yet; null without memory for it.
  Block* AddBlock();
  void FreeBlock(Block* block);
  // Writes one element without counting it; false when the ring cannot grow.
  bool Store(VantrelMessage* message);
  // Counts `n` stored elements, waking a waiting consumer.
  void Publish(int64_t n);
  // Lowers the counter by one unit, checking `spins` times before it waits on the semaphore up
  // to timeout_ms (without limit when negative).
  bool AcquireUnit(int timeout_ms, int spins);
  // Takes every unit of the counter at once for the consumer's later takes; false when there
  // are none.
  bool ClaimAvailable();
  // Checks for units without sleeping for a few tens of microseconds; claims them when some
  // come.
  bool SpinForUnits();
  // Takes one of the units claimed before, if any.
  bool TakeClaimed(VantrelMessage*& message);
  // Takes the oldest element; the caller holds one unit of the counter.
  VantrelMessage* TakeOne();
  // ForgetMessageId with match_mutex_ held.
  void ForgetLocked(int64_t id);

  Block* owned_ = nullptr;         // every block, chained through their own link
  std::atomic<size_t> blocks_{0};  // how many

  alignas(64) std::atomic<Block*> front_block_{nullptr};  // consumer's block
  alignas(64) std::atomic<Block*> tail_block_{nullptr};   // producer's block
  // Elements that may be taken when positive; a waiting consumer when negative.
  alignas(64) std::atomic<int64_t> counter_{0};
  // Elements the consumer took off the counter in one go and has not taken out yet: a busy
  // consumer touches the counter, which the producer changes with every put, once per batch.
  // Written by the consumer only.
  alignas(64) std::atomic<int64_t> claimed_{0};
  std::unique_ptr<Semaphore> semaphore_;

  std::mutex consumer_mutex_;  // one take at a time among GetAMessage callers

  // Takes by interaction id: how many callers expect each id, messages kept for them, and
  // whether one caller is taking from the ring for all of them.
  std::mutex match_mutex_;
  std::condition_variable match_changed_;
  std::map<int64_t, int> expected_;
  std::map<int64_t, std::deque<VantrelMessage*>> kept_;
  bool taking_ = false;

  std::string name_;
};

}  // namespace com::zarq::kvr::gateway

#endif
