#ifndef KVR_SESSION_SESSION_OWNER_H
#define KVR_SESSION_SESSION_OWNER_H

#include <cstdint>

namespace com::zarq::kvr::gateway {

// What the session needs of the client that owns it; the client implements it. The session
// calls nothing else upward.
//
// Threads: the receive thread calls the frame operations; RedoSubscribe runs on the thread of
// the data login that succeeded (a host's login, or the heartbeat thread's relogin), inside its
// login run.
class SessionOwner {
 public:
  virtual ~SessionOwner() = default;

  // One whole frame as read from link `link` of the data connection, on the receive thread. The
  // frame must be decoded before the call returns: the buffer is reused for the next frame.
  virtual void DecodeMessage(const char* frame, int length, uint64_t link) = 0;
  // As DecodeMessage, called while the next frame is buffered whole already: what the frame
  // gives may be held back until the next DecodeMessage or HandOnHeld on this thread, so that a
  // burst goes on in one hand-over.
  virtual void HoldMessage(const char* frame, int length, uint64_t link) {
    DecodeMessage(frame, length, link);
  }
  // Hands on what HoldMessage held back; called before the receive thread waits or ends.
  virtual void HandOnHeld() {}
  // Link `link` has ended, after its last frame (receive thread).
  virtual void LinkEnded(uint64_t) {}

  // Sends every saved subscription that link `link` has not carried yet on it, on the thread of
  // the data login that just logged it in, before the link opens for requests. 0, or a negative
  // code (ERR_SUBSCRIBE_REFUSED when the server refused one, ERR_SUBSCRIBE_LOCK_FAILED while a
  // replay of the link runs already).
  virtual int RedoSubscribe(uint64_t link) = 0;

  // Messages waiting for the dispatch stage, shown in the receive thread's traffic log.
  virtual uint64_t dispatch_queue_count() const = 0;
};

}  // namespace com::zarq::kvr::gateway

#endif
