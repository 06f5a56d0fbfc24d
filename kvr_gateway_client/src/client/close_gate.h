#ifndef KVR_CLIENT_CLOSE_GATE_H
#define KVR_CLIENT_CLOSE_GATE_H

#include <condition_variable>
#include <mutex>

namespace com::zarq::kvr::gateway::detail {

// Lets one Close or one start of the pipeline run at a time. A Close joins the client's
// threads (workers, the heartbeat and receive threads) while it holds the gate, so a thread
// inside a callback, which such a Close may be joining, never waits for a Close: it learns at
// once that one holds the gate. It may wait for a start, which joins no thread that can be
// inside a callback.
class CloseGate {
 public:
  enum Holder { kNone, kStart, kClose };

  // Takes the gate for `holder`, waiting while another holds it: true. With `on_callback_thread`
  // it does not wait for a Close: false at once, without the gate.
  bool Enter(Holder holder, bool on_callback_thread);
  void Leave();

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  Holder holder_ = kNone;
};

// Holds the gate for its scope, when Enter gave it.
class GateScope {
 public:
  GateScope(CloseGate& gate, CloseGate::Holder holder, bool on_callback_thread)
      : gate_(gate), entered_(gate.Enter(holder, on_callback_thread)) {}
  ~GateScope() {
    if (entered_) gate_.Leave();
  }
  GateScope(const GateScope&) = delete;
  GateScope& operator=(const GateScope&) = delete;

  bool entered() const { return entered_; }

 private:
  CloseGate& gate_;
  const bool entered_;
};

}  // namespace com::zarq::kvr::gateway::detail

#endif
