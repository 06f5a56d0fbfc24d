#include "client/request_waits.h"

#include <algorithm>
#include <chrono>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_queue.h"
#include "kvr_gateway/net_wrapper.h"
#include "process/lifetime/lifecycle.h"
#include "process/properties/property_names.h"
#include "process/properties/property_units.h"
#include "session/request_frame.h"

namespace com::zarq::kvr::gateway {

namespace {

// How long a wait goes without looking whether the client closed.
constexpr std::chrono::milliseconds kSlice(100);

}  // namespace

WaitTicket::WaitTicket(const Lifecycle& life, MessageQueue& queue, int64_t id)
    : life_(life), run_(life.run()), queue_(queue), id_(id) {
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
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto slice = std::max(std::chrono::milliseconds(0), std::min(left, kSlice));
    VantrelMessage* taken = nullptr;
    if (queue_.GetAMessageByMessageId(taken, id_, static_cast<int>(slice.count()))) {
      message = taken;
      return kAnswer;
    }
    if (Clock::now() >= deadline) return kTimeout;
  }
}

int send_and_await(NetWrapper& session, const VantrelMessage& frame, WaitTicket& ticket,
                   int wait_seconds, int timeout_code, const RequestTexts& texts,
                   VantrelMessage*& answer) {
  const int sent =
      session.SendKvrMessage(&frame, property_seconds(property::kSendWaitTimeout), false);
  if (sent < 0) {
    error_print(texts.send_failed, sent);
    return sent;
  }
  debug_print("%s", texts.sent);
  switch (ticket.Wait(answer, wait_seconds)) {
    case WaitTicket::kTimeout:
      error_print("%s", texts.timed_out);
      return timeout_code;
    case WaitTicket::kClosed:
      error_print("%s", texts.abandoned);
      return ERR_CLIENT_QUITTING;
    case WaitTicket::kAnswer:
      break;
  }
  return KVR_SUCCESS;
}

}  // namespace com::zarq::kvr::gateway
