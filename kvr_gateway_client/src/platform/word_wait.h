#ifndef KVR_PLATFORM_WORD_WAIT_H
#define KVR_PLATFORM_WORD_WAIT_H

#include <atomic>
#include <cstdint>

namespace com::zarq::kvr::gateway::platform {

// A wait on one 32-bit word of the process (a private futex): no lock and no allocation on
// either side, so that a thread that wakes may be one of a forked child, where any lock may have
// been held at the fork by a thread that does not exist there.
//
// Threads: any thread waits and wakes.

// Sleeps while `word` holds `value`: returns at once when it holds another, else once woken
// (wake_all on the word), or spuriously: the caller looks again.
void wait_while(const std::atomic<uint32_t>& word, uint32_t value);
// Wakes every thread sleeping on `word`.
void wake_all(const std::atomic<uint32_t>& word);

}  // namespace com::zarq::kvr::gateway::platform

#endif
