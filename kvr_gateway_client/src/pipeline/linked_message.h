#ifndef KVR_PIPELINE_LINKED_MESSAGE_H
#define KVR_PIPELINE_LINKED_MESSAGE_H

#include <cstdint>
#include <typeinfo>

#include "kvr_gateway/vantrel_message.h"

namespace com::zarq::kvr::gateway {

// A message the receive thread decoded, with the link of the data connection it came on: an
// answer reaches only a request that went out on that link. The receive thread also hands on,
// after the last message of its link, the link's end: once the road has routed that, every
// answer read off the link waits in a response queue.
class LinkedMessage final : public VantrelMessage {
 public:
  explicit LinkedMessage(uint64_t link, bool end = false)
      : VantrelMessage(true), link_(link), end_(end) {}

  uint64_t link() const { return link_; }
  bool end() const { return end_; }

 private:
  uint64_t link_;
  bool end_;
};

// The end of link `link` when `message` is one; else 0. Asked of every message on the road: a
// type's identity is compared, as RawRecord::Of does, not searched for.
inline uint64_t link_end(const VantrelMessage& message) {
  if (typeid(message) != typeid(LinkedMessage)) return 0;
  const auto& linked = static_cast<const LinkedMessage&>(message);
  return linked.end() ? linked.link() : 0;
}

// Whether `message` came on link `link`; a message of no known link (handed to the road by a
// host, not read off a link) is taken as any link's.
inline bool came_on(const VantrelMessage& message, uint64_t link) {
  if (typeid(message) != typeid(LinkedMessage)) return true;
  const uint64_t from = static_cast<const LinkedMessage&>(message).link();
  return from == 0 || from == link;
}

}  // namespace com::zarq::kvr::gateway

#endif
