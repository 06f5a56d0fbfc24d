#include "module/exit_gate.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "kvr_gateway/error_code.h"

namespace com::zarq::kvr::python {

namespace {

// Sequentially consistent, both: a pass counts itself before it looks at `closed`, and the hook
// sets `closed` before it looks at the count, so one of the two always sees the other.
std::atomic<bool> closed{false};
std::atomic<int> passes{0};

}  // namespace

bool exit_begun() { return closed.load(); }

GatePass::GatePass() {
  passes.fetch_add(1);
  open_ = !closed.load();
}

GatePass::~GatePass() { passes.fetch_sub(1); }

gateway::ClientLease make_client(bool ssl, const char* ca_folder, int* code) {
  const GatePass pass;
  if (!pass) {
    *code = gateway::ERR_START_HANDLE_THREAD;
    return gateway::ClientLease();
  }
  gateway::ClientLease client = gateway::ClientLease::Create(ssl, ca_folder);
  *code = client.code();
  return client;
}

void close_exit_gate() {
  closed.store(true);
  // Once, at exit: a short poll needs nothing that a fork could leave locked.
  while (passes.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void exit_gate_forked() { passes.store(0); }

}  // namespace com::zarq::kvr::python
