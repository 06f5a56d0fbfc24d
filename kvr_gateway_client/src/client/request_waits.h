#ifndef KVR_CLIENT_REQUEST_WAITS_H
#define KVR_CLIENT_REQUEST_WAITS_H

#include <cstdint>

namespace com::zarq::kvr::gateway {

class Lifecycle;
class MessageQueue;
class NetWrapper;
class VantrelMessage;

// One request's claim on the answers with interaction id `id` in `queue`, made before the
// request is sent so that no answer is lost to another waiter. Each request waits for the
// answers carrying its own id, so requests of one kind may wait at once (a host subscription
// beside a relogin's replay included). A Close ends every wait within a short slice, without
// touching the queues, whose only producer is the dispatch stage.
//
// Threads: each ticket on the thread of its request.
class WaitTicket {
 public:
  enum Result { kAnswer, kTimeout, kClosed };

  // For a request of the client's `life` in its current run: a Close from now on ends the wait.
  WaitTicket(const Lifecycle& life, MessageQueue& queue, int64_t id);
  ~WaitTicket();
  WaitTicket(const WaitTicket&) = delete;
  WaitTicket& operator=(const WaitTicket&) = delete;

  // The next answer with the ticket's id, waiting up to `wait_seconds` for it. kAnswer hands
  // the message to the caller; kClosed when the client closed since the request began.
  Result Wait(VantrelMessage*& message, int wait_seconds);

 private:
  const Lifecycle& life_;
  const uint64_t run_;
  MessageQueue& queue_;
  int64_t id_;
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
// code; `timeout_code` when no answer came within `wait_seconds`; ERR_CLIENT_QUITTING when the
// client closes.
int send_and_await(NetWrapper& session, const VantrelMessage& frame, WaitTicket& ticket,
                   int wait_seconds, int timeout_code, const RequestTexts& texts,
                   VantrelMessage*& answer);

}  // namespace com::zarq::kvr::gateway

#endif
