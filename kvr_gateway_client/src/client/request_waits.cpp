#include "client/request_waits.h"

#include <algorithm>
#include <chrono>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_queue.h"
#include "kvr_gateway/net_wrapper.h"
#include "pipeline/linked_message.h"
#include "pipeline/message_pipeline.h"
#include "process/lifetime/lifecycle.h"
#include "process/properties/property_names.h"
#include "process/properties/property_units.h"
#include "session/request_frame.h"
#include "session/session_state.h"

namespace com::zarq::kvr::gateway {

namespace {

// How long a wait goes without looking whether the client closed.
constexpr std::chrono::milliseconds kSlice(100);

}  // namespace

WaitTicket::WaitTicket(const Lifecycle& life, NetWrapper& session, const MessagePipeline& road,
                       MessageQueue& queue, int64_t id)
    : life_(life), session_(session), road_(road), run_(life.run()), queue_(queue), id_(id) {
  queue_.ExpectMessageId(id_);
}

WaitTicket::~WaitTicket() {
  // Answers still kept for this id are deleted here.
  queue_.ForgetMessageId(id_);
}

WaitTicket::Result WaitTicket::Wait(VantrelMessage*& message, int wait_seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(std::max(wait_seconds, 0));
  for (;;) {
    if (!life_.Current(run_)) return kClosed;
    detail::SessionAccess::KeepUp(session_);
    // Once the link is down, what was read off it before is still on the road: it is waited for
    // until the road has routed the link's end, and no longer.
    const bool ended =
        !detail::SessionAccess::LinkAlive(session_, link_) && road_.RoutedThrough(link_);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto slice = ended ? std::chrono::milliseconds(0)
                             : std::max(std::chrono::milliseconds(0), std::min(left, kSlice));
    VantrelMessage* taken = nullptr;
    if (queue_.GetAMessageByMessageId(taken, id_, static_cast<int>(slice.count()))) {
      // An answer of an earlier link to a frame sent again: not this request's.
      if (came_on(*taken, link_)) {
        message = taken;
        return kAnswer;
      }
      delete taken;
    }
    if (ended) return kLinkDown;
    if (Clock::now() >= deadline) return kTimeout;
  }
}

int send_and_await(NetWrapper& session, const VantrelMessage& frame, WaitTicket& ticket,
                   int wait_seconds, int timeout_code, const RequestTexts& texts, uint64_t* link,
                   VantrelMessage*& answer) {
  const int sent = detail::SessionAccess::SendRequest(session, frame, link);
  if (sent < 0) {
    error_print(texts.send_failed, sent);
    return sent;
  }
  ticket.set_link(*link);
  debug_print("%s", texts.sent);
  switch (ticket.Wait(answer, wait_seconds)) {
    case WaitTicket::kTimeout:
      error_print("%s", texts.timed_out);
      return timeout_code;
    case WaitTicket::kClosed:
      error_print("%s", texts.abandoned);
      return ERR_CLIENT_QUITTING;
    case WaitTicket::kLinkDown:
      error_print("the link the request went out on is down: its answer is not waited for");
      return ERR_LINK_INVALID;
    case WaitTicket::kAnswer:
      break;
  }
  return KVR_SUCCESS;
}

}  // namespace com::zarq::kvr::gateway
