/*
 * Gives each worker index its own queue for handing handled messages back to one home thread,
 * which takes from them in turn. LaneOf grows the lanes under a mutex and publishes a new pointer
 * list, so Take, count and capacity read the current list without locking; every older list stays
 * alive because a reader may still hold it.
 */
#include "pipeline/message_return.h"

#include <new>

#include "kvr_gateway/vantrel_message.h"
#include "pipeline/queue_drain.h"
#include "platform/mutex.h"

namespace com::zarq::kvr::gateway {

MessageReturn::~MessageReturn() {
  for (auto& lane : owned_) delete_queued_messages(lane->queue);
}

// Without a lock when the published list already covers `worker`; otherwise every missing lane up
// to it is made, e.g. worker 2 with no lanes makes lanes 0, 1 and 2.
MessageReturn::Lane* MessageReturn::LaneOf(size_t worker) {
  const Lanes* lanes = lanes_.load(std::memory_order_acquire);
  if (lanes != nullptr && worker < lanes->size()) return (*lanes)[worker];
  std::lock_guard<platform::Mutex> lock(grow_mutex_);
  try {
    while (owned_.size() <= worker) owned_.push_back(std::make_unique<Lane>());
    published_lists_.push_back(std::make_unique<Lanes>());
    for (auto& lane : owned_) published_lists_.back()->push_back(lane.get());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // Stored only once the list is complete, with release, so a reader never sees a lane slot
  // unfilled.
  lanes_.store(published_lists_.back().get(), std::memory_order_release);
  return owned_[worker].get();
}

bool MessageReturn::Give(size_t worker, VantrelMessage* message) {
  Lane* lane = LaneOf(worker);
  if (lane == nullptr) return false;
  // Two workers of the same index may give at once.
  std::lock_guard<platform::Mutex> lock(lane->put_mutex);
  return lane->queue.PutMessage(message) == 0;
}

VantrelMessage* MessageReturn::Take() {
  const Lanes* lanes = lanes_.load(std::memory_order_acquire);
  if (lanes == nullptr) return nullptr;
  VantrelMessage* message = nullptr;
  // One look at each lane at most, starting where the last take left off.
  for (size_t i = 0; i < lanes->size(); ++i) {
    // With three lanes and next_ at 2, looks at lanes 2, 0 and 1.
    if (next_ >= lanes->size()) next_ = 0;
    if ((*lanes)[next_]->queue.TryGetMessage(message)) return message;
    ++next_;
  }
  return nullptr;
}

void MessageReturn::FreeAll() {
  const Lanes* lanes = lanes_.load(std::memory_order_acquire);
  if (lanes == nullptr) return;
  for (Lane* lane : *lanes) delete_queued_messages(lane->queue);
}

void MessageReturn::Release() {
  const Lanes* lanes = lanes_.load(std::memory_order_acquire);
  if (lanes == nullptr) return;
  for (Lane* lane : *lanes) {
    // The lane's producer is shut out; its consumer, the home, has stopped.
    std::lock_guard<platform::Mutex> lock(lane->put_mutex);
    delete_queued_messages(lane->queue);
    lane->queue.FreeSpareBlocks();
  }
}

size_t MessageReturn::capacity() const {
  const Lanes* lanes = lanes_.load(std::memory_order_acquire);
  size_t total = 0;
  if (lanes != nullptr) {
    for (const Lane* lane : *lanes) total += lane->queue.capacity();
  }
  return total;
}

size_t MessageReturn::count() const {
  const Lanes* lanes = lanes_.load(std::memory_order_acquire);
  size_t total = 0;
  if (lanes != nullptr) {
    for (const Lane* lane : *lanes) total += lane->queue.count();
  }
  return total;
}

}  // namespace com::zarq::kvr::gateway
