#ifndef KVR_TESTS_SUPPORT_TRACKED_MESSAGE_H
#define KVR_TESTS_SUPPORT_TRACKED_MESSAGE_H

#include <atomic>
#include <cstdint>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/vantrel_message.h"
#include "platform/host.h"

namespace kvr_test {

// A message that counts its own deletion, to see who releases what and when; optionally it
// also notes the thread that deleted it.
class TrackedMessage : public com::zarq::kvr::gateway::VantrelMessage {
 public:
  explicit TrackedMessage(std::atomic<int>* deleted, std::atomic<long>* deleted_on = nullptr)
      : VantrelMessage(true), deleted_(deleted), deleted_on_(deleted_on) {
    set_message_header(new com::zarq::kvr::vantrel::model::MessageHeader());
  }
  ~TrackedMessage() override {
    if (deleted_on_ != nullptr) *deleted_on_ = com::zarq::kvr::gateway::platform::thread_id();
    ++*deleted_;
  }

  // A message whose body has `type` and `interaction_id`.
  static TrackedMessage* with_body(std::atomic<int>* deleted,
                                   com::zarq::kvr::vantrel::model::EMessageType type,
                                   int64_t interaction_id = 0) {
    auto* message = new TrackedMessage(deleted);
    auto* body = new com::zarq::kvr::vantrel::model::MessageBody();
    body->set_type(type);
    body->set_interactionid(interaction_id);
    message->set_message_body(body);
    return message;
  }

 private:
  std::atomic<int>* deleted_;
  std::atomic<long>* deleted_on_;
};

}  // namespace kvr_test

#endif
