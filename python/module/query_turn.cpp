#include "module/query_turn.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "module/exit_gate.h"

namespace com::zarq::kvr::python {

namespace {

// Polled, as the exit gate is: a wait that needs nothing a fork could leave locked, and that
// sees the exit begin without the exit hook knowing who waits. A turn takes far longer than the
// poll.
std::atomic<bool> taken{false};
constexpr auto kPoll = std::chrono::milliseconds(5);

}  // namespace

QueryTurn::QueryTurn() {
  while (!exit_begun()) {
    if (taken.exchange(true)) {
      std::this_thread::sleep_for(kPoll);
      continue;
    }
    // Looked at again once taken: the exit may have begun since the last look, while the
    // request before this one ran, and the exit would wait for both. (Sequentially consistent,
    // as the gate: either this look sees the exit, or the exit sees this request under way.)
    if (exit_begun()) {
      taken.store(false);
      return;
    }
    held_ = true;
    return;
  }
}

QueryTurn::~QueryTurn() {
  if (held_) taken.store(false);
}

void query_turn_forked() { taken.store(false); }

}  // namespace com::zarq::kvr::python
