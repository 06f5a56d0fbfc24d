#ifndef KVR_PROCESS_LIFETIME_DEFERRED_WORK_H
#define KVR_PROCESS_LIFETIME_DEFERRED_WORK_H

#include <cstdint>
#include <functional>

#include "process/lifetime/wait_rule.h"

namespace com::zarq::kvr::gateway {

// Work that the calling thread may not do itself, because it would wait for a thread that may
// be waiting for it (wait_rule.h), done on a thread of its own: a thread of deferred work, which
// holds nothing anybody waits for.
//
// Threads: any thread hands work on; each work runs on a new thread, which the thread of the next
// work to end joins (or a waiter below), so that finished threads do not keep their stacks.

// Whom deferred work is counted for, and waited for by: a serial of the process, never reused, so
// that an owner made where an ended one was (a session, a client) is another owner and never
// waits for that one's work. 0 is nobody's: only the wait for every work waits for it.
using WorkOwner = uint64_t;
constexpr WorkOwner kNoOwner = 0;
WorkOwner new_work_owner();

// Runs `work` on a thread of deferred work, counted for `owner` until it has run; false when no
// thread could be started (also outside init_env .. fini_env, when ACE cannot start threads).
bool run_deferred(WorkOwner owner, std::function<void()> work);

// Runs `end` at once when the calling thread may wait for `waitee`, else as run_deferred does.
// When no thread can be started for it, `end` is dropped with an error line (what it would have
// ended is left running: better than a deadlock or a use after free); false then.
bool end_now_or_later(WorkOwner owner, Waitee waitee, std::function<void()> end);

// Returns once the deferred work of `owner` has run and its threads have ended. Only from a
// thread that may wait for a thread that runs callbacks (that work may be joining one).
void wait_deferred(WorkOwner owner);

// Returns once every deferred work started so far has run and its thread has ended.
void wait_deferred();

}  // namespace com::zarq::kvr::gateway

#endif
