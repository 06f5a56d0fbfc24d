#ifndef KVR_GATEWAY_CLIENT_REQUEST_WAITS_H
#define KVR_GATEWAY_CLIENT_REQUEST_WAITS_H

#include <cstdint>
#include <mutex>
#include <set>

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

class MessageQueue;
class VantrelMessage;
class WaitTicket;

// The requests waiting for answers on the client's response queues. Each waits for the
// answers carrying its own interaction id, so requests of one kind may wait at once (a host
// subscription beside a relogin's replay included). While the pipeline is stopped no answer can
// arrive: new waits are refused, and stopping it wakes every wait at once.
class RequestWaits {
 public:
  // The pipeline runs: waits may start.
  void Open();
  // The pipeline has stopped (its dispatch stage, the only producer of the response queues, is
  // joined): refuses new waits and wakes the running ones.
  void CloseAndWake();

 private:
  friend class WaitTicket;
  bool Add(WaitTicket* ticket);
  void Remove(WaitTicket* ticket);

  std::mutex mutex_;
  bool open_ = false;
  std::set<WaitTicket*> tickets_;
};

// One request's claim on the answers with interaction id `id` in `queue`, made before the
// request is sent so that no answer is lost to another waiter.
class WaitTicket {
 public:
  enum Result { kAnswer, kTimeout, kClosed };

  WaitTicket(RequestWaits& waits, MessageQueue& queue, int64_t id);
  ~WaitTicket();
  WaitTicket(const WaitTicket&) = delete;
  WaitTicket& operator=(const WaitTicket&) = delete;

  // False when the pipeline was not running; every Wait then answers kClosed.
  bool registered() const { return registered_; }

  // The next answer with the ticket's id, waiting while the queue is silent for up to
  // `wait_seconds` (a message with another id starts the silence anew). kAnswer hands the
  // message to the caller.
  Result Wait(VantrelMessage*& message, int wait_seconds);

 private:
  friend class RequestWaits;

  RequestWaits& waits_;
  MessageQueue& queue_;
  int64_t id_;
  bool registered_;
  // The message CloseAndWake queued to wake this ticket; compared, never read.
  const VantrelMessage* wake_ = nullptr;
};

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
