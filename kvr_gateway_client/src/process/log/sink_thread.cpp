#include "process/log/sink_thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/process_wide.h"
#include "process/lifetime/calls_in_progress.h"
#include "process/lifetime/process_state.h"
#include "process/lifetime/wait_rule.h"
#include "process/log/log_line.h"

namespace com::zarq::kvr::gateway {

namespace {

constexpr uint64_t kNoStop = UINT64_MAX;

// A queued line, or (dropped > 0) the count of the lines lost just before this point, whose text
// is built as it is handed on.
struct Entry {
  std::string line;
  uint64_t dropped = 0;
};

size_t charge(const Entry& entry) { return entry.line.size() + kSinkLineOverhead; }

// Written to the console and the file only: the sink is what failed.
void report_to_console_and_file(const std::string& message) {
  try {
    write_log_line_without_sink(build_log_line(kLogError, message));
  } catch (...) {
    // Out of memory while reporting: nothing else can say it.
  }
}

// Threads: Register, Queue and WaitCaughtUp from any thread; Run is the log thread.
class SinkRelay {
 public:
  explicit SinkRelay(LogInterface* sink = nullptr) : sink_(sink) {}

  LogInterface* sink() const { return sink_.current(); }

  void Register(LogInterface* sink) {
    // Returns once the sink replaced is called no more, as every registration does
    // (calls_in_progress.h); on the log thread, or in a callback, it leaves that wait owed.
    sink_.Replace(sink);
    // A forked child writes no line: it needs no thread.
    if (process_state() != ProcessState::kForkedChild) EnsureThread();
  }

  void Queue(std::string line) {
    if (sink() == nullptr) return;
    EnsureThread();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_at_ != kNoStop) return;
      const size_t cost = line.size() + kSinkLineOverhead;
      // Once lines were lost, lines are taken again only when the queue is down to half, so the
      // sink hears of a loss once rather than once per line.
      const bool full = dropped_ > 0 ? bytes_ > kSinkQueueBytes / 2
                                     : !queue_.empty() && bytes_ + cost > kSinkQueueBytes;
      if (full) {
        ++dropped_;
        return;
      }
      if (dropped_ > 0) {
        queue_.push_back(Entry{std::string(), dropped_});
        dropped_ = 0;
        bytes_ += kSinkLineOverhead;
        ++queued_;
      }
      queue_.push_back(Entry{std::move(line), 0});
      bytes_ += cost;
      ++queued_;
    }
    work_.notify_one();
  }

  bool WaitCaughtUp(std::chrono::milliseconds bound, bool then_stop) {
    // The log thread runs the host's code: only a thread that may wait for such a thread waits
    // for it (not the log thread itself, nor a callback, whose sink may want its lock).
    const bool may_wait = may_wait_for(Waitee::kCallbackThread);
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t target = queued_ + (dropped_ > 0 ? 1 : 0);
    if (then_stop) stop_at_ = std::min(stop_at_, target);
    const auto caught_up = [&] { return handed_on_ >= target; };
    if (!may_wait || !running_.load(std::memory_order_acquire)) return caught_up();
    return progress_.wait_for(lock, bound, caught_up);
  }

 private:
  void EnsureThread() {
    if (running_.load(std::memory_order_acquire)) return;
    std::string failure;
    {
      std::lock_guard<std::mutex> lock(start_mutex_);
      if (running_.load(std::memory_order_relaxed)) return;
      try {
        // A std::thread, not one of ACE's: a sink may be registered before init_env and lines
        // come after fini_env, when ACE's thread bookkeeping is not set up. Never joined: it
        // lives as long as the process.
        std::thread(&SinkRelay::Run, this).detach();
        running_.store(true, std::memory_order_release);
        start_failed_ = false;
      } catch (const std::system_error& e) {
        if (!start_failed_) failure = e.what();
        start_failed_ = true;
      }
    }
    if (!failure.empty()) {
      report_to_console_and_file("the log thread could not start (" + failure +
                                 "): lines wait for the sink until a later line starts it");
    }
  }

  void Run() {
    // It runs the host's code, the sink, which may wait for anything the host likes.
    set_thread_kind(ThreadKind::kCallbacks);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return !queue_.empty() || dropped_ > 0; });
      Entry entry;
      if (queue_.empty()) {
        // The sink caught up and no line came since it lost some: it hears of them now.
        entry.dropped = dropped_;
        dropped_ = 0;
        ++queued_;
      } else {
        entry = std::move(queue_.front());
        queue_.pop_front();
        bytes_ -= charge(entry);
      }
      // One consumer, in order: this entry's number is the count handed on so far.
      if (handed_on_ < stop_at_) {
        lock.unlock();
        HandOn(entry);
        lock.lock();
      }
      ++handed_on_;
      progress_.notify_all();
    }
  }

  void HandOn(Entry& entry) {
    // The sink current now, pinned until it returns: a registration that replaces it waits.
    const CallsInProgress<LogInterface*>::Call call(sink_);
    LogInterface* const sink = call.value();
    if (sink == nullptr) return;
    try {
      if (entry.dropped > 0) {
        entry.line = build_log_line(kLogWarning, std::to_string(entry.dropped) +
                                                     " log lines dropped for the sink: it took "
                                                     "lines slower than they came");
      }
      const CallbackScope in_host_code;
      sink->log(entry.line);
    } catch (const std::exception& e) {
      report_to_console_and_file(std::string("the log sink failed on a line: ") + e.what());
    } catch (...) {
      report_to_console_and_file("the log sink failed on a line (an exception of unknown type)");
    }
  }

  CallsInProgress<LogInterface*> sink_;
  std::mutex start_mutex_;  // only around the thread's start
  std::atomic<bool> running_{false};
  bool start_failed_ = false;  // under start_mutex_: reported once per run of failures

  // A leaf: nothing is logged and no other lock is taken under it.
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable progress_;
  std::deque<Entry> queue_;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;        // lost since the last count line went into the queue
  uint64_t queued_ = 0;         // entries ever queued
  uint64_t handed_on_ = 0;      // entries the sink returned from, or passed over at exit
  uint64_t stop_at_ = kNoStop;  // entries from this number on are not handed on (exit)
};

// The child of a fork has no log thread, and the lines queued are the parent's to hand on; the
// sink is the child's too. The old relay stays: its locks may have been held at the fork.
SinkRelay* renew_in_child(SinkRelay& parents) { return new SinkRelay(parents.sink()); }

// Never destroyed: lines come from threads still running at exit.
SinkRelay& relay() {
  return platform::ProcessWide<platform::ForkLock::kLogSink, SinkRelay, platform::AtFork::kRenew,
                               renew_in_child>::get();
}

// The process's exit hands on what is queued, bounded; the lines written later (static
// destructors) go to the console and the file only, since the sink may be destroyed by then.
void hand_on_at_exit() { relay().WaitCaughtUp(kSinkHandOnBound, true); }

std::atomic<bool> g_exit_hand_on{false};

}  // namespace

void register_log_sink(LogInterface* sink) {
  // Registered after the sink was made, so it runs before a static sink is destroyed.
  if (!g_exit_hand_on.exchange(true)) std::atexit(hand_on_at_exit);
  relay().Register(sink);
}

void queue_for_log_sink(std::string line) { relay().Queue(std::move(line)); }

bool wait_log_sink_caught_up(std::chrono::milliseconds bound) {
  return relay().WaitCaughtUp(bound, false);
}

void hand_on_queued_log_lines() {
  if (!wait_log_sink_caught_up(kSinkHandOnBound)) {
    report_to_console_and_file("the log sink did not take the queued lines within " +
                               std::to_string(kSinkHandOnBound.count()) + " ms: going on");
  }
}

}  // namespace com::zarq::kvr::gateway
