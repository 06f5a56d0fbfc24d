#ifndef KVR_PROCESS_LOG_SINK_THREAD_H
#define KVR_PROCESS_LOG_SINK_THREAD_H

#include <chrono>
#include <string>

#include "kvr_gateway/log.h"

namespace com::zarq::kvr::gateway {

// The host's log sink is the host's code: it may take a lock the host holds while it waits for a
// thread of the library's, or for a lock such a thread holds. So no thread that writes a line
// calls it; the lines wait in one queue, in the order written, and one log thread of the
// library's own hands them to the sink. Nothing of the library waits for that thread except
// fini_env and the process's exit, each for a bounded time, and a registration that replaces the
// sink, for the sink's call under way.
//
// The queue holds at most kSinkQueueBytes of lines (each counted with kSinkLineOverhead). A sink
// slower than the log for that long loses the lines that come meanwhile, until the queue is down
// to half; it then gets one WARNING line saying how many it lost. The console and the file are
// written by the writing thread itself and lose nothing.
//
// In the child of a fork the queue starts empty, with no thread: the parent's lines are the
// parent's. A child that writes lines (one of a parent that never set up) gets a log thread of
// its own on its first line for the sink.

inline constexpr size_t kSinkQueueBytes = 16u << 20;
inline constexpr size_t kSinkLineOverhead = 64;

// How long fini_env and the process's exit wait for the sink to take what is queued.
inline constexpr std::chrono::milliseconds kSinkHandOnBound{5000};

// Makes `sink` (not null) the one every line still queued and every later line goes to, and
// starts the log thread if this process has none. Returns once the sink replaced is called no
// more, or at once on a thread that may not wait, leaving that wait to the next registration
// (CallsInProgress).
void register_log_sink(LogInterface* sink);

// Queues a finished line for the sink; nothing when none is registered or the process is
// exiting. Never waits for the sink.
void queue_for_log_sink(std::string line);

// Waits, at most `bound`, until every line queued before the call has been handed to the sink
// and the sink has returned from it (lines dropped meanwhile count once their count line has).
// True when all were. Returns false at once on the log thread itself, which would wait for its
// own call, and true at once in a process without a log thread.
bool wait_log_sink_caught_up(std::chrono::milliseconds bound);

// fini_env's part: what is queued reaches the sink before the process's set-up ends.
void hand_on_queued_log_lines();

}  // namespace com::zarq::kvr::gateway

#endif
