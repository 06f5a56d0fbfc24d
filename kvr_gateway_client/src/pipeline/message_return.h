#ifndef KVR_PIPELINE_MESSAGE_RETURN_H
#define KVR_PIPELINE_MESSAGE_RETURN_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "kvr_gateway/message_queue.h"
#include "platform/mutex.h"

namespace com::zarq::kvr::gateway {

class VantrelMessage;

// The way back for messages the workers have handled, to the thread of the road that made them
// (its home: the decompress stage, for the lists it expands), which frees them or makes them
// into its next message. Freeing on another thread takes glibc's locked path for memory of a
// foreign arena, which for a list of records costs more than everything else they go through;
// made and freed on one thread, their memory stays in that thread's cache.
//
// Each worker gives back through the lane of its index, the home the one consumer. A worker that
// closed its client from its callback may still give back on its lane after the next login has
// started a worker of the same index, so the puts on a lane are serialized (they are rare: the
// records the workers get as bytes go back with their chunks). Lanes are made on a worker's
// first give and kept until the return is destroyed, which frees whatever is still in them; what
// they grew goes at Release.
//
// Threads: workers give, the home thread (or its owner once that thread has stopped) takes.
class MessageReturn {
 public:
  MessageReturn() = default;
  ~MessageReturn();
  MessageReturn(const MessageReturn&) = delete;
  MessageReturn& operator=(const MessageReturn&) = delete;

  // On worker `worker`'s thread: hands `message` back to its home; false when it cannot (the
  // caller then deletes it).
  bool Give(size_t worker, VantrelMessage* message);

  // On the home thread: a message given back, to be made into the next one, or null.
  VantrelMessage* Take();
  // On the home thread: frees every message given back so far.
  void FreeAll();
  // Once the home thread has stopped: as FreeAll, and frees what the lanes grew for a burst.
  // Workers may still give meanwhile.
  void Release();
  // Messages given back and not taken yet; a snapshot while workers give.
  size_t count() const;
  // Messages the lanes hold without growing; a snapshot while workers give.
  size_t capacity() const;

 private:
  struct Lane {
    platform::Mutex put_mutex;
    MessageQueue queue;
  };
  using Lanes = std::vector<Lane*>;
  Lane* LaneOf(size_t worker);

  platform::Mutex grow_mutex_;
  std::vector<std::unique_ptr<Lane>> owned_;
  // Every published list stays until destruction: the home may still read an older one.
  std::vector<std::unique_ptr<Lanes>> published_lists_;
  std::atomic<const Lanes*> lanes_{nullptr};
  size_t next_ = 0;  // the lane the home takes from next
};

}  // namespace com::zarq::kvr::gateway

#endif
