#include "kvr_gateway/message_queue.h"

#include <cassert>
#include <chrono>
#include <new>

#include "MessageBody.pb.h"
#include "kvr_gateway/vantrel_message.h"
#include "platform/semaphore.h"

namespace com::zarq::kvr::gateway {

namespace {

constexpr size_t kBlockSize = 512;  // a power of two, so an index wraps with the mask
constexpr size_t kMask = kBlockSize - 1;
constexpr int kSpins = 10001;
constexpr int kSpinPauses = 64;

}  // namespace

// One small ring of the chain. One slot always stays free, so front == tail means empty. The
// consumer's and the producer's fields live on cache lines of their own.
struct MessageQueue::Block {
  VantrelMessage** slots = nullptr;
  std::atomic<Block*> next{nullptr};
  Block* owned_next = nullptr;  // chain of every block of the queue

  alignas(64) std::atomic<size_t> front{0};
  size_t cached_tail = 0;  // consumer's copy of tail

  alignas(64) std::atomic<size_t> tail{0};
  size_t cached_front = 0;  // producer's copy of front
};

MessageQueue::Block* MessageQueue::AddBlock() {
  Block* block = new (std::nothrow) Block;
  VantrelMessage** slots =
      block == nullptr ? nullptr : new (std::nothrow) VantrelMessage*[kBlockSize];
  if (slots == nullptr) {
    delete block;
    return nullptr;
  }
  block->slots = slots;
  block->owned_next = owned_;
  owned_ = block;
  blocks_.store(blocks_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return block;
}

void MessageQueue::FreeBlock(Block* block) {
  delete[] block->slots;
  delete block;
  blocks_.store(blocks_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

MessageQueue::MessageQueue() : semaphore_(new Semaphore(0)) {
  Block* first = AddBlock();
  if (first == nullptr) throw std::bad_alloc();
  first->next.store(first, std::memory_order_relaxed);
  front_block_.store(first, std::memory_order_relaxed);
  tail_block_.store(first, std::memory_order_relaxed);
}

MessageQueue::~MessageQueue() {
  // Kept messages were taken off the ring already; nobody else can reach them any more.
  for (auto& entry : kept_) {
    for (VantrelMessage* message : entry.second) delete message;
  }
  while (owned_ != nullptr) {
    Block* block = owned_;
    owned_ = block->owned_next;
    FreeBlock(block);
  }
}

void MessageQueue::FreeSpareBlocks() {
  // Empty, so the consumer stands where the producer wrote last.
  Block* const kept = tail_block_.load(std::memory_order_relaxed);
  assert(front_block_.load(std::memory_order_relaxed) == kept && count() == 0);
  while (owned_ != nullptr) {
    Block* block = owned_;
    owned_ = block->owned_next;
    if (block != kept) FreeBlock(block);
  }
  kept->owned_next = nullptr;
  kept->next.store(kept, std::memory_order_relaxed);
  owned_ = kept;
}

size_t MessageQueue::capacity() const {
  return blocks_.load(std::memory_order_relaxed) * (kBlockSize - 1);
}

int MessageQueue::PutMessage(VantrelMessage*& message) {
  if (!Store(message)) return -1;
  Publish(1);
  return 0;
}

size_t MessageQueue::PutMessages(VantrelMessage* const* messages, size_t n) {
  size_t stored = 0;
  while (stored < n && Store(messages[stored])) ++stored;
  if (stored > 0) Publish(static_cast<int64_t>(stored));
  return stored;
}

bool MessageQueue::Store(VantrelMessage* message) {
  Block* block = tail_block_.load(std::memory_order_relaxed);
  const size_t tail = block->tail.load(std::memory_order_relaxed);
  const size_t next_tail = (tail + 1) & kMask;
  if (next_tail == block->cached_front) {
    block->cached_front = block->front.load(std::memory_order_acquire);
  }
  if (next_tail != block->cached_front) {
    block->slots[tail] = message;
    block->tail.store(next_tail, std::memory_order_release);
    return true;
  }
  Block* next = block->next.load(std::memory_order_relaxed);
  if (next != front_block_.load(std::memory_order_acquire)) {
    // The consumer has left the next block, so it is empty and can be filled again.
    next->cached_front = next->front.load(std::memory_order_acquire);
    const size_t next_block_tail = next->tail.load(std::memory_order_relaxed);
    next->slots[next_block_tail] = message;
    next->tail.store((next_block_tail + 1) & kMask, std::memory_order_release);
    tail_block_.store(next, std::memory_order_release);
    return true;
  }
  // Every block is in use: link a new one in before the consumer's block.
  Block* grown = AddBlock();
  if (grown == nullptr) return false;
  grown->slots[0] = message;
  grown->tail.store(1, std::memory_order_relaxed);
  grown->next.store(next, std::memory_order_relaxed);
  block->next.store(grown, std::memory_order_release);
  tail_block_.store(grown, std::memory_order_release);
  return true;
}

void MessageQueue::Publish(int64_t n) {
  // One waiting consumer at most per take; a batch wakes it once.
  if (counter_.fetch_add(n, std::memory_order_release) < 0) semaphore_->Post();
}

VantrelMessage* MessageQueue::TakeOne() {
  Block* block = front_block_.load(std::memory_order_relaxed);
  size_t front = block->front.load(std::memory_order_relaxed);
  if (front == block->cached_tail) {
    block->cached_tail = block->tail.load(std::memory_order_acquire);
  }
  if (front == block->cached_tail) {
    // This block is drained; the element held for us is in the next one.
    block = block->next.load(std::memory_order_acquire);
    block->cached_tail = block->tail.load(std::memory_order_acquire);
    front = block->front.load(std::memory_order_relaxed);
    front_block_.store(block, std::memory_order_release);
  }
  VantrelMessage* message = block->slots[front];
  block->front.store((front + 1) & kMask, std::memory_order_release);
  return message;
}

bool MessageQueue::AcquireUnit(int timeout_ms, int spins) {
  // A busy consumer finds the next element here and never enters the kernel.
  for (int i = 0; i < spins; ++i) {
    int64_t available = counter_.load(std::memory_order_relaxed);
    while (available > 0) {
      if (counter_.compare_exchange_weak(available, available - 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
        return true;
      }
    }
  }
  if (counter_.fetch_sub(1, std::memory_order_acquire) > 0) return true;
  if (timeout_ms < 0) {
    semaphore_->Wait();
    return true;
  }
  if (timeout_ms > 0 && semaphore_->TimedWait(timeout_ms)) return true;
  // Timed out: give the unit back, unless a put has counted it meanwhile, in which case its
  // signal is on the way and is taken instead.
  for (;;) {
    int64_t old = counter_.load(std::memory_order_acquire);
    if (old >= 0 && semaphore_->TryWait()) return true;
    if (old < 0 && counter_.compare_exchange_strong(old, old + 1, std::memory_order_relaxed)) {
      return false;
    }
  }
}

bool MessageQueue::GetAMessage(VantrelMessage*& message, int timeout_ms) {
  // Units claimed by an earlier TryGetMessage come first; blocking takes never claim any.
  if (claimed_.load(std::memory_order_relaxed) > 0) {
    std::lock_guard<std::mutex> guard(consumer_mutex_);
    if (TakeClaimed(message)) return true;
  }
  if (!AcquireUnit(timeout_ms, kSpins)) return false;
  std::lock_guard<std::mutex> guard(consumer_mutex_);
  message = TakeOne();
  return true;
}

bool MessageQueue::TryGetMessage(VantrelMessage*& message) {
  return TakeClaimed(message) || (ClaimAvailable() && TakeClaimed(message));
}

bool MessageQueue::ClaimAvailable() {
  int64_t available = counter_.load(std::memory_order_relaxed);
  while (available > 0) {
    if (counter_.compare_exchange_weak(available, 0, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      claimed_.store(available, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

bool MessageQueue::TakeClaimed(VantrelMessage*& message) {
  const int64_t claimed = claimed_.load(std::memory_order_relaxed);
  if (claimed == 0) return false;
  claimed_.store(claimed - 1, std::memory_order_relaxed);
  message = TakeOne();
  return true;
}

bool MessageQueue::WaitForMessage(VantrelMessage*& message, int timeout_ms, bool spin) {
  if (TryGetMessage(message)) return true;
  if (spin && SpinForUnits()) return TakeClaimed(message);
  // An idle stage sleeps in the kernel until the next put, which ends the wait at once.
  if (!AcquireUnit(timeout_ms, 0)) return false;
  message = TakeOne();
  return true;
}

bool MessageQueue::SpinForUnits() {
  const auto end = std::chrono::steady_clock::now() + kStageSpin;
  for (unsigned i = 1;; ++i) {
    if (counter_.load(std::memory_order_relaxed) > 0 && ClaimAvailable()) return true;
    if (i % 8 == 0 && std::chrono::steady_clock::now() >= end) return false;
    // Looking less often leaves the counter's line to the producer, whose every put would
    // otherwise have to take it back from this core.
    for (int p = 0; p < kSpinPauses; ++p) __builtin_ia32_pause();
  }
}

void MessageQueue::ExpectMessageId(int64_t id) {
  std::lock_guard<std::mutex> lock(match_mutex_);
  ++expected_[id];
}

void MessageQueue::ForgetMessageId(int64_t id) {
  std::lock_guard<std::mutex> lock(match_mutex_);
  ForgetLocked(id);
}

void MessageQueue::ForgetLocked(int64_t id) {
  auto expected = expected_.find(id);
  if (expected == expected_.end()) return;
  if (--expected->second > 0) return;
  expected_.erase(expected);
  auto kept = kept_.find(id);
  if (kept == kept_.end()) return;
  for (VantrelMessage* message : kept->second) delete message;
  kept_.erase(kept);
}

bool MessageQueue::GetAMessageByMessageId(VantrelMessage*& message, int64_t id, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // One deadline for the whole take: answers to others must not keep it waiting for ever.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  std::unique_lock<std::mutex> lock(match_mutex_);
  ++expected_[id];
  for (;;) {
    auto mine = kept_.find(id);
    if (mine != kept_.end()) {
      message = mine->second.front();
      mine->second.pop_front();
      if (mine->second.empty()) kept_.erase(mine);
      ForgetLocked(id);
      return true;
    }
    if (!taking_) {
      // Nobody takes from the ring right now: this caller does, for everybody.
      taking_ = true;
      int wait_ms = -1;
      if (timeout_ms >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        wait_ms = left > 0 ? static_cast<int>(left) : 0;
      }
      lock.unlock();
      VantrelMessage* taken = nullptr;
      const bool got = GetAMessage(taken, wait_ms);
      lock.lock();
      taking_ = false;
      bool found = false;
      if (got) {
        const auto* body = taken->body();
        if (body != nullptr && body->interactionid() == id) {
          message = taken;
          found = true;
        } else if (body != nullptr && expected_.count(body->interactionid()) != 0) {
          kept_[body->interactionid()].push_back(taken);
          message = nullptr;
        } else {
          delete taken;
          message = nullptr;
        }
      }
      match_changed_.notify_all();
      // Past the deadline a steady flow of other messages ends the take too.
      if (found || !got || (timeout_ms >= 0 && Clock::now() >= deadline)) {
        ForgetLocked(id);
        return found;
      }
      continue;
    }
    // Another caller takes: wait for a message kept for us, for the end of its take, or for
    // our deadline.
    bool timed_out = false;
    if (timeout_ms < 0) {
      match_changed_.wait(lock);
    } else {
      timed_out = match_changed_.wait_until(lock, deadline) == std::cv_status::timeout;
    }
    if (timed_out && kept_.count(id) == 0) {
      ForgetLocked(id);
      return false;
    }
  }
}

size_t MessageQueue::count() const {
  const int64_t available = counter_.load(std::memory_order_relaxed);
  return static_cast<size_t>(claimed_.load(std::memory_order_relaxed) +
                             (available > 0 ? available : 0));
}

bool MessageQueue::empty() const { return count() == 0; }

void MessageQueue::set_name(const std::string& name) { name_ = name; }

std::string MessageQueue::name() const { return name_; }

}  // namespace com::zarq::kvr::gateway
