#include "client/request_waits.h"

#include <climits>

#include "MessageBody.pb.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_queue.h"
#include "kvr_gateway/vantrel_message.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

void RequestWaits::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
}

void RequestWaits::CloseAndWake() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
  for (WaitTicket* ticket : tickets_) {
    if (ticket->wake_ != nullptr) continue;
    auto* wake = new VantrelMessage(true);
    auto* body = new vantrel::model::MessageBody();
    body->set_interactionid(ticket->id_);
    wake->set_message_body(body);
    const VantrelMessage* queued = wake;
    if (ticket->queue_.PutMessage(wake) != 0) {
      error_print("out of memory! %s[%d]", __FILE__, __LINE__);
      delete wake;
      continue;
    }
    ticket->wake_ = queued;
  }
}

bool RequestWaits::Add(WaitTicket* ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return false;
  tickets_.insert(ticket);
  return true;
}

void RequestWaits::Remove(WaitTicket* ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  tickets_.erase(ticket);
}

WaitTicket::WaitTicket(RequestWaits& waits, MessageQueue& queue, int64_t id)
    : waits_(waits), queue_(queue), id_(id) {
  queue_.ExpectMessageId(id_);
  registered_ = waits_.Add(this);
}

WaitTicket::~WaitTicket() {
  if (registered_) waits_.Remove(this);
  // Answers still kept for this id (a wake message among them) are deleted here.
  queue_.ForgetMessageId(id_);
}

WaitTicket::Result WaitTicket::Wait(VantrelMessage*& message, int wait_seconds) {
  if (!registered_) return kClosed;
  const long long ms = wait_seconds < 0 ? 0 : static_cast<long long>(wait_seconds) * 1000;
  VantrelMessage* taken = nullptr;
  if (!queue_.GetAMessageByMessageId(taken, id_, ms > INT_MAX ? INT_MAX : static_cast<int>(ms))) {
    return kTimeout;
  }
  bool woken = false;
  {
    std::lock_guard<std::mutex> lock(waits_.mutex_);
    woken = taken == wake_;
  }
  if (woken) {
    delete taken;
    return kClosed;
  }
  message = taken;
  return kAnswer;
}

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
