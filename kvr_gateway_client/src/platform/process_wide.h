#ifndef KVR_PLATFORM_PROCESS_WIDE_H
#define KVR_PLATFORM_PROCESS_WIDE_H

#include <atomic>

#include "platform/fork_locks.h"

namespace com::zarq::kvr::gateway::platform {

// What a fork does with a process-wide object (fork_locks.h says which is which, and why).
enum class AtFork {
  // The object is a lock (lock(), unlock()): the forking thread holds it across the fork and
  // lets go of it in the parent and the child, so that the child finds what it guards whole.
  kHold,
  // The child makes its own and leaves the parent's behind, held or not.
  kRenew,
  // Held across the fork, then let go of and renewed in the child: for one whose contents the
  // child needs whole, but whose waiters (a condition's) are the parent's.
  kHoldThenRenew,
};

// The child's object when it takes nothing of the parent's.
template <typename T>
T* made_afresh(T& /*parents*/) {
  return new T();
}

// The one object of `kLock`'s place in the fork order: made at load (or at an earlier first use)
// without a lock, since one made later, or behind a guard, could be half made at a fork and keep
// the child waiting on it for good; never destroyed, since threads may use it while the process
// exits; held across a fork or renewed in the child as `kAtFork` says, the child's made by
// `kRenew` from the parent's (in the child, so it takes no lock a parent's thread may hold).
//
// Threads: get() from any thread; the fork steps run on the forking thread.
template <ForkLock kLock, typename T, AtFork kAtFork, T* (*kRenew)(T&) = made_afresh<T>>
class ProcessWide {
 public:
  static T& get() {
    static_cast<void>(watched_);  // the fork steps are set at load wherever this is used
    T* current = object_.load(std::memory_order_acquire);
    if (current != nullptr) return *current;
    T* const made = new T();
    if (object_.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return *made;
    delete made;  // another thread's came first
    return *current;
  }

 private:
  static void hold() { get().lock(); }
  static void release() { get().unlock(); }
  static void in_child() {
    T& parents = get();
    if constexpr (kAtFork != AtFork::kRenew) parents.unlock();
    if constexpr (kAtFork != AtFork::kHold) object_.store(kRenew(parents));
  }
  static ForkSteps steps() {
    if constexpr (kAtFork == AtFork::kRenew) {
      return {nullptr, nullptr, in_child};
    } else {
      return {hold, release, in_child};
    }
  }

  inline static std::atomic<T*> object_{nullptr};
  inline static const int watched_ = (get(), at_fork(kLock, steps()));
};

}  // namespace com::zarq::kvr::gateway::platform

#endif
