/*
 * Keeps the process's EnvState in one lock-free atomic. env_open is false from kEnding through
 * kEnded.
 */
#include "process/lifetime/env_state.h"

#include <atomic>

namespace com::zarq::kvr::gateway {

namespace {

std::atomic<EnvState> state{EnvState::kNotSetUp};

}  // namespace

EnvState env_state() { return state.load(); }

void set_env_state(EnvState value) { state.store(value); }

bool env_open() {
  // A single load means both comparisons test the same value.
  const EnvState now = state.load();
  return now != EnvState::kEnding && now != EnvState::kEnded;
}

}  // namespace com::zarq::kvr::gateway
