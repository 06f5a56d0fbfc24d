#ifndef KVR_CLIENT_REQUEST_WAITS_H
#define KVR_CLIENT_REQUEST_WAITS_H

#include <cstdint>

namespace com::zarq::kvr::gateway {

class Lifecycle;
class MessagePipeline;
class MessageQueue;
class NetWrapper;
class VantrelMessage;

// One request's claim on the answers with interaction id `id` in `queue`, made before the
// request is sent so that no answer is lost to another waiter. Each request waits for the
// answers carrying its own id that come on the link it went out on, so requests of one kind may
// wait at once, and a replayed frame, which keeps its id, never takes an answer of an earlier
// link. A Close, or the end of the link, ends the wait within a short slice, without touching
// the queues, whose only producer is the dispatch stage. On the session's heartbeat thread (its
// relogin's replay) the heartbeat's upkeep goes on between the slices, so the server's silence
// ends the wait there too.
//
// Threads: each ticket on the thread of its request.
class WaitTicket {
 public:
  enum Result { kAnswer, kTimeout, kClosed, kLinkDown };

  // For a request of the client's `life` in its current run, whose link `session` tells and
  // whose answers come down `road`: a Close from now on ends the wait.
  WaitTicket(const Lifecycle& life, NetWrapper& session, const MessagePipeline& road,
             MessageQueue& queue, int64_t id);
  ~WaitTicket();
  WaitTicket(const WaitTicket&) = delete;
  WaitTicket& operator=(const WaitTicket&) = delete;

  // The request went out on link `link` of the data connection.
  void set_link(uint64_t link) { link_ = link; }
  // The next answer with the ticket's id from its link, waiting up to `wait_seconds` for it.
  // kAnswer hands the message to the caller; kClosed when the client closed since the request
  // began; kLinkDown once its link went down and the road has routed what was read off it.
  Result Wait(VantrelMessage*& message, int wait_seconds);

 private:
  const Lifecycle& life_;
  NetWrapper& session_;
  const MessagePipeline& road_;
  const uint64_t run_;
  MessageQueue& queue_;
  int64_t id_;
  uint64_t link_ = 0;
};

// What one kind of request logs while it is sent and waits for its first answer.
struct RequestTexts {
  const char* send_failed;  // takes the send's code
  const char* sent;
  const char* timed_out;
  const char* abandoned;
};

// Sends `frame` on link *link of the data connection (0: the open link, see
// SessionAccess::SendRequest), its answers claimed by `ticket`, and waits up to `wait_seconds`
// for the first one. *link is set to the link it went out on. 0 with `answer` handed to the
// caller; the send's negative code; `timeout_code` when no answer came within `wait_seconds`;
// ERR_LINK_INVALID at once when the link went down; ERR_CLIENT_QUITTING when the client closes.
int send_and_await(NetWrapper& session, const VantrelMessage& frame, WaitTicket& ticket,
                   int wait_seconds, int timeout_code, const RequestTexts& texts, uint64_t* link,
                   VantrelMessage*& answer);

}  // namespace com::zarq::kvr::gateway

#endif
