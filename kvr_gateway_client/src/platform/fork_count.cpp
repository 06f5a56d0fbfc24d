/*
 * Counts forks in each child: a child-only atfork handler, registered during static
 * initialisation, adds one to the inherited count.
 */
#include "platform/fork_count.h"

#include <pthread.h>

#include <atomic>

namespace com::zarq::kvr::gateway::platform {

namespace {

std::atomic<uint64_t> g_forks{0};

void count_fork_in_child() { g_forks.fetch_add(1); }

// Registered at load, before any fork the library could miss.
[[maybe_unused]] const int g_fork_watch = pthread_atfork(nullptr, nullptr, count_fork_in_child);

}  // namespace

uint64_t forks_since_load() { return g_forks.load(std::memory_order_relaxed); }

}  // namespace com::zarq::kvr::gateway::platform
