#ifndef KVR_PROCESS_LIFETIME_CALLS_IN_PROGRESS_H
#define KVR_PROCESS_LIFETIME_CALLS_IN_PROGRESS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/mutex.h"

namespace com::zarq::kvr::gateway {

// What CallsInProgress<Value> does for any value: the records, the calls' pins and the turn.
//
// Each registration is a record: its value, whether a replacement that waited made it, and the
// record it replaced. The current record's address carries the bank (0 or 1) that its calls
// count in; a call pins it by counting itself in that bank, then checks that the record is still
// the current one. The records made current in a bank since it became current form a chain; the
// replacement that makes a record current in the other bank leaves that chain behind, to be freed
// once no call counts in the bank any more. A bank is made current again only when its calls have
// ended and its chain is freed, so a bank counts the calls of one chain at a time.
//
// A replacement that waits first waits until the other bank has no call, then makes its record
// current there, waits until no call counts in the bank it left and frees that bank's chain: so a
// steady stream of new calls never keeps it waiting, and the next waiter knows what is owed from
// the current record alone (a record that no waiter made is owed). It sleeps meanwhile, and the
// bank's last call to end wakes it: a call that ends looks whether a replacement waits for its
// bank (a word only waiters write), and wakes it when its count line fell to nothing, with no
// lock (platform/word_wait.h). A replacement that may not wait does the same without the waits
// when the turn is free and the other bank's calls have ended already, leaving the chain it left
// for a later replacement to free; otherwise it adds its record to the current bank's chain.
//
// Threads: any thread calls and replaces; replacements that wait take turns, and one that may not
// wait only tries the turn.
class CallsInProgressCore {
 protected:
  struct Record {
    virtual ~Record() = default;
    // Whether this record holds the same value as `other`.
    virtual bool SameValue(const Record& other) const = 0;

    // Made by a replacement that waited for every call of what it replaced.
    bool waited = false;
    // The record it replaced in the same bank; null for the first of its bank's chain.
    Record* replaced = nullptr;
  };

  // By bank: where a replacement that waits for the bank's calls to end sleeps.
  struct alignas(64) Sleep {
    // Replacements waiting for the bank's calls: written only by them, read by every call that
    // ends, so the line stays shared while nobody waits.
    std::atomic<uint32_t> waiting{0};
    // Raised, and its sleepers woken, by a call that leaves its count line empty while one waits.
    std::atomic<uint32_t> wake{0};
  };

  // A call's pin on the record it reads: plain data.
  struct Pin {
    const Record* record;
    std::atomic<int64_t>* count;
    Sleep* sleep;
  };

  // Starts with `first` as the current record, as if a waiter had made it: nothing is owed.
  explicit CallsInProgressCore(Record* first);
  // No call may be in progress any more.
  ~CallsInProgressCore();
  CallsInProgressCore(const CallsInProgressCore&) = delete;
  CallsInProgressCore& operator=(const CallsInProgressCore&) = delete;

  // Pins the current record; no lock, no allocation, and a count line of the calling thread's.
  Pin PinCurrent() const;
  static void Unpin(const Pin& pin) {
    // Both sequentially consistent, as a waiter's raise of `waiting` and its look at the counts:
    // either the waiter sees this call gone, or this call sees the waiter.
    if (pin.count->fetch_sub(1) == 1 && pin.sleep->waiting.load() != 0) Wake(*pin.sleep);
  }
  // Whether the pinned record is still the current one: no replacement came since it was pinned.
  bool IsCurrent(const Pin& pin) const;

  // Makes `fresh` (which the core owns from here) the current record, as Replace describes.
  void Replace(Record* fresh);

 private:
  static constexpr size_t kShards = 8;
  struct alignas(64) Shard {
    std::atomic<int64_t> count{0};
  };
  // A turn belongs to the process that made it: the child of a fork makes its own, the one it
  // finds being perhaps held by a thread of the parent, which does not exist there.
  struct Turn {
    explicit Turn(uint64_t forks) : forks(forks) {}
    platform::Mutex mutex;
    const uint64_t forks;
  };

  // Pins the current record, whose word goes to *word.
  Pin PinWord(uintptr_t* word) const;
  static void Wake(Sleep& sleep);
  // Adds `fresh` to the current bank's chain, holding no turn.
  void Append(Record* fresh);
  // With the turn: makes `fresh` current in the other bank, whose calls have ended, freeing that
  // bank's old chain and leaving the current one's in retired_.
  void Flip(Record* fresh);
  // The turn: held, or with `wait` false only tried.
  std::unique_lock<platform::Mutex> TakeTurn(bool wait);
  bool Drained(uintptr_t bank) const;
  // Sleeps until the bank has no call.
  void Drain(uintptr_t bank) const;

  // The current record's address, with its bank in the lowest bit.
  std::atomic<uintptr_t> current_;
  // The calls' pinning counts, by bank, spread over a few cache lines by thread.
  mutable Shard counts_[2][kShards];
  mutable Sleep sleeps_[2];
  // Held by a replacement that waits, across its wait; only tried by one that may not wait.
  std::atomic<Turn*> turn_;
  // By bank, under the turn: the chain it left when it stopped being current, until its calls
  // have ended.
  Record* retired_[2] = {nullptr, nullptr};
};

// A registered value (a host's callback, a handler) and its calls in progress, with the one rule
// for replacing it: a replacement made by a thread that may wait for a thread running callbacks
// returns once no call of what it replaced, nor of what earlier replacements from inside
// callbacks replaced, is in progress (so a .NET host may let its delegate go). A call reads the
// value under a pin (Call): no lock, no allocation. A replacement that waits takes its turn after
// the one under way.
//
// A thread that may not wait (one inside a callback, which may be such a call itself; any thread
// of a forked child) replaces without waiting and returns at once, leaving the wait owed: the
// next replacement that waits pays it, even one that stores the value already there. Storing the
// value already there with nothing owed waits for nothing. What a replacement replaced is freed
// by a later one once no call that may use it is in progress, so callbacks that replace each
// other from inside for ever keep a few records, not one a replacement.
//
// Threads: any thread calls and replaces.
template <typename Value>
class CallsInProgress : private CallsInProgressCore {
 public:
  // `first` is registered, with nothing owed.
  explicit CallsInProgress(Value first = Value{}) : CallsInProgressCore(new ValueRecord(first)) {}

  // A pin that a thread keeps across several calls (a worker's run of messages), plain data so
  // that a thread_local may keep it: taken by Hold, let go of by Release, once each. A waiting
  // replacement waits for it as for a call.
  class Held {
   public:
    Held() = default;
    Value value() const { return static_cast<const ValueRecord*>(pin_.record)->value; }

   private:
    friend class CallsInProgress;
    explicit Held(const Pin& pin) : pin_(pin) {}
    Pin pin_{};
  };
  Held Hold() const { return Held(PinCurrent()); }
  static void Release(const Held& held) { Unpin(held.pin_); }
  // Whether `held` still pins the registered value: no replacement came since it was taken.
  bool IsCurrent(const Held& held) const { return CallsInProgressCore::IsCurrent(held.pin_); }

  // A call of the value: it stays pinned for the Call's scope.
  class Call {
   public:
    explicit Call(const CallsInProgress& calls) : held_(calls.Hold()) {}
    ~Call() { Release(held_); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    Value value() const { return held_.value(); }

   private:
    const Held held_;
  };

  void Replace(Value value) { CallsInProgressCore::Replace(new ValueRecord(value)); }

  // The value registered now.
  Value current() const { return Call(*this).value(); }

 private:
  struct ValueRecord : Record {
    explicit ValueRecord(Value v) : value(v) {}
    bool SameValue(const Record& other) const override {
      return static_cast<const ValueRecord&>(other).value == value;
    }
    const Value value;
  };
};

}  // namespace com::zarq::kvr::gateway

#endif
