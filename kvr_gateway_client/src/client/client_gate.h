#ifndef KVR_CLIENT_CLIENT_GATE_H
#define KVR_CLIENT_CLIENT_GATE_H

#include <cstdint>
#include <memory>
#include <type_traits>

#include "client/client_core.h"
#include "process/lifetime/lifecycle.h"

namespace com::zarq::kvr::gateway::detail {

// The only way from a KvrGatewayClient to its core. Every public operation of the client is one
// Pass: a user of the client's life (lifecycle.h) from its first step to its last, so no
// operation, whatever it waits for, can reach a client whose end has begun: once the client is
// retired, and in a forked child (whose client is the parent's), an operation is refused before
// it touches anything. Only Close and the handler's registration also enter a retired client
// while another user keeps it (Lifecycle::Entry::kWhileKept): the end's Close is then under way
// or done, and each waits for the callbacks it owes as it would before the end. The gate owns the core and ends it: retire, close, wait for the users,
// free, in that order, so a thread of the client never outlives what it touches.
//
// Threads: Pass from any thread, also from inside a callback. The destructor belongs on a thread
// that may wait for threads that run callbacks (wait_rule.h); on any other (a host that destroys
// the client inside a callback) it says so on the error log, closes the client as a Close from a
// callback does and leaves the rest of the end to deferred work, which runs it once the callback
// and every operation under way have returned.
class ClientGate {
 public:
  explicit ClientGate(bool ssl) : ssl_(ssl), core_(std::make_unique<ClientCore>(ssl)) {}
  ~ClientGate();
  ClientGate(const ClientGate&) = delete;
  ClientGate& operator=(const ClientGate&) = delete;

  // Runs op(core, run) as one operation of the client, `run` being the life run it began in,
  // entering as `entry` says. Refused, it returns at once: an int result is the refusal's code
  // (ERR_START_HANDLE_THREAD in a forked child, else ERR_CLIENT_QUITTING), any other a
  // value-initialised one.
  template <typename Op>
  std::invoke_result_t<Op, ClientCore&, uint64_t> Pass(
      Op op, Lifecycle::Entry entry = Lifecycle::Entry::kLive) const;
  // Whether the client was made with TLS: the gate's own answer, no operation, so a client being
  // ended answers as it was made.
  bool ssl() const { return ssl_; }
  // The client's Close as one operation; also once its end has begun, while another user keeps
  // the client (a lease): it then waits for that end's Close, as any Close waits for another.
  void Close() const;

 private:
  friend class ClientAccess;

  const bool ssl_;
  std::unique_ptr<ClientCore> core_;
};

template <typename Op>
std::invoke_result_t<Op, ClientCore&, uint64_t> ClientGate::Pass(Op op,
                                                                 Lifecycle::Entry entry) const {
  return run_operation(
      core_->life(), [&](uint64_t run) { return op(*core_, run); }, entry);
}

}  // namespace com::zarq::kvr::gateway::detail

#endif
