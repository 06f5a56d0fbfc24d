#ifndef KVR_GATEWAY_CLIENT_REQUEST_WAITS_H
#define KVR_GATEWAY_CLIENT_REQUEST_WAITS_H

#include <cstdint>
#include <mutex>

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

class MessageQueue;
class NetWrapper;
class VantrelMessage;

// Whether requests may wait for answers on the client's response queues. Each request waits
// for the answers carrying its own interaction id, so requests of one kind may wait at once (a
// host subscription beside a relogin's replay included). Close ends every wait within a short
// slice, without touching the queues, whose only producer is the dispatch stage.
class RequestWaits {
 public:
  // Waits may start (the pipeline runs).
  void Open();
  // Refuses new waits and ends the running ones.
  void CloseAndWake();

  // The generation a new wait belongs to, or -1 while closed.
  int64_t Join() const;
  // Whether waits of `generation` may go on.
  bool Current(int64_t generation) const;

 private:
  mutable std::mutex mutex_;
  bool open_ = false;
  int64_t generation_ = 0;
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

  // The next answer with the ticket's id, waiting up to `wait_seconds` for it. kAnswer hands
  // the message to the caller; kClosed when the client closed (or was closed when the ticket
  // was made).
  Result Wait(VantrelMessage*& message, int wait_seconds);

 private:
  const RequestWaits& waits_;
  MessageQueue& queue_;
  int64_t id_;
  int64_t generation_;
};

// What one kind of request logs while it is sent and waits for its first answer.
struct RequestTexts {
  const char* send_failed;  // takes the send's code
  const char* sent;
  const char* timed_out;
  const char* abandoned;
};

// Sends `frame` on the data connection, its answers claimed by `ticket`, and waits up to
// `wait_seconds` for the first one. 0 with `answer` handed to the caller; the send's negative
// code; `timeout_code` when no answer came within `wait_seconds`; -2104 when the client closes.
int send_and_await(NetWrapper& session, const VantrelMessage& frame, WaitTicket& ticket,
                   int wait_seconds, int timeout_code, const RequestTexts& texts,
                   VantrelMessage*& answer);

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
